// The icon set: every named icon has its own 16-by-16 shape; any other name
// draws the exclamation mark.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'zv-icons-'));
await esbuild.build({
    absWorkingDir: resolve(here, '..'),
    entryPoints: ['src/icons.tsx'],
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    outfile: join(dir, 'icons.mjs'),
    logLevel: 'warning',
});
const { PixelIcon } = await import(pathToFileURL(join(dir, 'icons.mjs')).href);
rmSync(dir, { recursive: true, force: true });

const names = ['play', 'world', 'gear', 'ship', 'home', 'crystal', 'settings', 'user', 'refresh', 'check',
    'shield', 'download', 'arrow', 'close', 'help'];
const drawn = (name, size) => {
    const node = PixelIcon(size === undefined ? { name } : { name, size });
    return { icon: node.props['data-icon'], size: node.props.width, path: node.props.children.props.d };
};

test('each named icon has a shape of its own, 20 px unless sized', () => {
    const paths = new Set();
    for (const name of names) {
        const icon = drawn(name);
        assert.equal(icon.icon, name);
        assert.equal(icon.size, 20);
        assert.match(icon.path, /^(M\d+ \d+h\d+v1h-\d+z)+$/);
        paths.add(icon.path);
    }
    assert.equal(paths.size, names.length);
    assert.equal(drawn('play', 19).size, 19);
});

test('an unknown name draws the exclamation mark', () => {
    const unknown = drawn('torch');
    assert.equal(unknown.icon, 'unknown');
    assert.equal(unknown.path, drawn('').path);
    assert.ok(!names.some((name) => drawn(name).path === unknown.path));
});
