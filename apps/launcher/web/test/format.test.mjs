// The page's small formatters, bundled from their source and run in Node.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';

const here = dirname(fileURLToPath(import.meta.url));

async function load_format() {
    const dir = mkdtempSync(join(tmpdir(), 'zv-format-'));
    const out = join(dir, 'format.mjs');
    await esbuild.build({
        entryPoints: [resolve(here, '../src/format.ts')],
        bundle: true,
        format: 'esm',
        platform: 'neutral',
        outfile: out,
        logLevel: 'warning',
    });
    const module = await import(pathToFileURL(out).href);
    rmSync(dir, { recursive: true, force: true });
    return module;
}

const format = await load_format();

test('format_gb', () => {
    const cases = [
        [10240, '10 ГБ'],
        [8704, '8.5 ГБ'],
        [6963, '6.8 ГБ'],
        [2048, '2 ГБ'],
        [2560, '2.5 ГБ'],
        [16384, '16 ГБ'],
        [1000, '1 ГБ'],
        [512, '0.5 ГБ'],
        [0, '0 ГБ'],
        [1075, '1 ГБ'], // 1.0498 rounds down to 1.0
        [1076, '1.1 ГБ'], // 1.0508 rounds up
    ];
    for (const [mb, text] of cases) assert.equal(format.format_gb(mb), text, `${mb} MB`);
});

test('progress_percent caps at 100 and is none without a total', () => {
    const cases = [
        [null, null],
        [{ completed: 0, total: 0 }, null],
        [{ completed: 5, total: -1 }, null],
        [{ completed: 21, total: 50 }, 42],
        [{ completed: 1, total: 8 }, 13], // 12.5 rounds half up
        [{ completed: 150, total: 100 }, 100],
        [{ completed: 1, total: 1 }, 100],
    ];
    for (const [progress, percent] of cases) {
        const payload = progress && { phase: 'download', message: '', ...progress };
        assert.equal(format.progress_percent(payload), percent, JSON.stringify(progress));
    }
});

test('release_name', () => {
    const cases = [
        ['2026.12-alpha-7', 'alpha.7'],
        ['alpha-12-alpha-3', 'alpha.12'],
        ['alpha-', 'alpha-'],
        ['beta-2', 'beta-2'],
        ['', ''],
    ];
    for (const [id, name] of cases) assert.equal(format.release_name(id), name, id);
});
