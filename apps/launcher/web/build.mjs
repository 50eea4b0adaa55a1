// Builds the page: one module script and one style sheet with content-hashed
// names, the fonts and pictures under assets/, and index.html that names them.
//   node build.mjs --out DIR [--stamp FILE]
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { write_art } from './scripts/art.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function option(name) {
    const i = process.argv.indexOf(name);
    return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : null;
}

const out = resolve(option('--out') ?? join(here, 'dist'));
const stamp = option('--stamp');
const art = `${out}.art`;

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
write_art(art);

// `gen:NAME` names a picture drawn at build time.
const generated = {
    name: 'generated-art',
    setup(build) {
        build.onResolve({ filter: /^gen:/ }, (args) => ({ path: join(art, args.path.slice(4)) }));
    },
};

const result = await esbuild.build({
    absWorkingDir: here,
    entryPoints: ['src/index.tsx'],
    bundle: true,
    format: 'esm',
    target: ['es2022', 'chrome110', 'safari16'],
    minify: true,
    sourcemap: false,
    legalComments: 'eof',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    outdir: join(out, 'assets'),
    entryNames: '[name]-[hash]',
    assetNames: '[name]-[hash]',
    loader: { '.png': 'file', '.woff2': 'file', '.woff': 'file' },
    // The licence files have no extension; they are bundled as text.
    plugins: [
        generated,
        {
            name: 'licence-text',
            setup(build) {
                build.onLoad({ filter: /[\\/]LICENSE$/ }, async (args) => ({
                    contents: (await import('node:fs')).readFileSync(args.path, 'utf8'),
                    loader: 'text',
                }));
            },
        },
    ],
    publicPath: '/assets',
    metafile: true,
    logLevel: 'warning',
});

// The pictures of the first frame: those that first-frame.ts loads.
const first_frame = result.metafile.inputs['src/first-frame.ts'];
if (!first_frame) throw new Error('build: src/first-frame.ts is not in the bundle');
const first_pictures = new Set(first_frame.imports.map((entry) => entry.path));

let script = null;
let sheet = null;
// What the first frame waits for besides the script: the fonts (each family's
// Latin and Cyrillic files) and its pictures. Named in the head, they are
// fetched as soon as the document arrives, while the script is still read and
// run, instead of once the script asks for them.
const preloads = [];
for (const [path, meta] of Object.entries(result.metafile.outputs)) {
    const url = `/assets/${basename(path)}`;
    if (meta.entryPoint && path.endsWith('.js')) script = url;
    if (path.endsWith('.css')) sheet = url;
    if (path.endsWith('.woff2')) {
        preloads.push(`    <link rel="preload" href="${url}" as="font" type="font/woff2" crossorigin>\n`);
    }
    if (path.endsWith('.png') && Object.keys(meta.inputs).some((input) => first_pictures.has(input))) {
        preloads.push(`    <link rel="preload" href="${url}" as="image">\n`);
    }
}
if (!script || !sheet) throw new Error('build: the script or the style sheet is missing');
if (!preloads.some((line) => line.includes('as="image"'))) {
    throw new Error("build: the first frame's pictures are missing");
}

const html =
    '<!doctype html>\n' +
    '<html lang="ru">\n' +
    '  <head>\n' +
    '    <meta charset="UTF-8" />\n' +
    '    <meta name="viewport" content="width=device-width, initial-scale=1" />\n' +
    '    <meta name="theme-color" content="#101512" />\n' +
    '    <title>ZOLVANTIA</title>\n' +
    `    <script type="module" crossorigin src="${script}"></script>\n` +
    `    <link rel="stylesheet" crossorigin href="${sheet}">\n` +
    preloads.sort().join('') +
    '  </head>\n' +
    '  <body>\n' +
    '    <div id="app"></div>\n' +
    '  </body>\n' +
    '</html>\n';
writeFileSync(join(out, 'index.html'), html);
rmSync(art, { recursive: true, force: true });
if (stamp) writeFileSync(stamp, `${script}\n${sheet}\n`);
