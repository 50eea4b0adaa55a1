// Preview mode: the page without the bridge, served as a development server
// serves it, against the development catalog server on 127.0.0.1:8787 that
// each test starts itself (the preview's address is fixed).
import assert from 'node:assert/strict';
import { generateKeyPairSync, verify } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
    development_catalog,
    load_key,
    preview_host,
    preview_port,
    public_key_base64,
    sign_envelope,
    start_catalog_server,
} from '../../../../tools/preview-catalog/catalog.mjs';
import { fixture_path, fixture_text } from '../../../../tools/preview-catalog/make-sample.mjs';
import {
    command_names,
    generous_ms,
    open_page,
    page_problems,
    page_suite,
    text_of,
    until,
} from './harness.mjs';

const desktop_only =
    'Установка и вход доступны в настольном приложении ZOLVANTIA. Сейчас открыт просмотр интерфейса.';

const suite = page_suite({ policy: false });

// The "no server" cases need the port free; say so plainly when it is not.
async function assert_port_free() {
    const probe = createServer();
    await new Promise((resolve, reject) => {
        probe.once('error', (error) =>
            reject(
                new Error(
                    `${preview_host}:${preview_port} is taken by another program (${error.code}); ` +
                        'the preview tests need it free',
                ),
            ),
        );
        probe.listen(preview_port, preview_host, resolve);
    });
    await new Promise((resolve) => probe.close(resolve));
}

// A failed catalog request is the browser's own console line, not a page fault.
async function finish(page) {
    const problems = (await page_problems(page)).filter((p) => !p.includes('Failed to load resource'));
    assert.deepEqual(problems, []);
    await page.close();
}

// A preview page. Only the tests of the catalog's 3 s time-out keep it; the others
// give the catalog server as long as a busy machine needs to answer.
async function preview_page({ designed_timeout = false } = {}) {
    const config = { noBridge: true };
    if (!designed_timeout) config.previewFetchMs = generous_ms;
    return open_page(suite.browser.context, suite.server.url, config);
}

const listed = (page) =>
    page.evaluate(() => [...document.querySelectorAll('.server-card .card-name')].map((e) => e.textContent));
const loaded = (page) =>
    until(page, () => !document.querySelector('.list-status')?.textContent.includes('Получаем'));

async function expect_sample(page) {
    await loaded(page);
    assert.equal(await text_of(page, '.list-status'), 'Режим подготовки');
    assert.equal(await text_of(page, '.section-text'), 'Серверы готовятся к первым игрокам.');
    assert.deepEqual(await listed(page), ['Междуморье']);
    assert.equal(await text_of(page, '.card-state'), 'Доступна установка');
    assert.equal(await page.locator('.message.error').count(), 0);
    assert.equal(await page.locator('.play-button').isDisabled(), true);
}

describe('the signed sample', () => {
    test('the committed fixture is what the development key gives, and it verifies', () => {
        assert.equal(readFileSync(fixture_path, 'utf8'), fixture_text());
        const text = readFileSync(fixture_path, 'utf8');
        const field = (name) => new RegExp(`${name}\\s*[:=]\\s*'([^']+)'`).exec(text)[1];
        const key = load_key();
        assert.equal(field('preview_public_key'), public_key_base64(key));
        const payload = Buffer.from(field('payload'), 'base64');
        assert.ok(verify(null, payload, key, Buffer.from(field('signature'), 'base64')));
        const catalog = JSON.parse(payload.toString('utf8'));
        assert.equal(catalog.schema, 1);
        assert.deepEqual(
            catalog.servers.map((s) => s.playable),
            [false],
        );
    });
});

describe('preview mode', () => {
    test('with no catalog server the sample is listed as offline, without an error', async () => {
        await assert_port_free();
        const page = await preview_page({ designed_timeout: true });
        await until(page, () => document.querySelector('.list-status')?.textContent === 'Режим подготовки');
        await expect_sample(page);
        assert.equal(await text_of(page, '.channel'), 'Подготовка проекта');
        assert.equal(await text_of(page, '.profile-text strong'), 'Гость');
        assert.equal(await text_of(page, '.version-line'), 'ZOLVANTIAv0.1.0 · ALPHA');
        // No bridge was reached for and no event subscribed.
        assert.deepEqual(await command_names(page), []);
        assert.deepEqual(await page.evaluate(() => window.__mock.subscriptions), []);
        await page.screenshot({ path: join(suite.artifacts, 'preview-offline-1240x900.png') });
        await finish(page);
    });

    test('a server that never answers gives the sample after the 3 s time-out', async () => {
        const held = [];
        const stall = createServer((socket) => held.push(socket));
        await new Promise((resolve, reject) => {
            stall.once('error', () => reject(new Error(`${preview_host}:${preview_port} is taken by another program`)));
            stall.listen(preview_port, preview_host, resolve);
        });
        try {
            const page = await preview_page({ designed_timeout: true });
            // From the catalog request's start to the sample, on the page's clock.
            await until(page, () => {
                if (document.querySelector('.list-status')?.textContent !== 'Режим подготовки') return false;
                window.__mock.sample_at ??= performance.now();
                return true;
            });
            const waited = await page.evaluate(() => window.__mock.sample_at - window.__mock.fetch_times[0]);
            assert.ok(waited >= 2000, 'the load waited for its time-out');
            assert.ok(held.length >= 1, 'the page asked the server');
            await expect_sample(page);
            await finish(page);
        } finally {
            for (const socket of held) socket.destroy();
            await new Promise((resolve) => stall.close(resolve));
        }
    });

    for (const status of [404, 500]) {
        test(`a catalog server answering ${status} gives the sample, without an error`, async () => {
            const catalog = await start_catalog_server({ status });
            try {
                const page = await preview_page();
                await expect_sample(page);
                assert.deepEqual(catalog.requests, ['GET /catalog.json']);
                await finish(page);
            } finally {
                await catalog.close();
            }
        });
    }

    test('a live signed catalog is verified; every other command is desktop-only', async () => {
        const catalog = await start_catalog_server();
        try {
            const page = await preview_page();
            await loaded(page);
            assert.equal(await text_of(page, '.list-status'), 'Подпись подтверждена');
            assert.deepEqual(await listed(page), ['Междуморье', 'Небесная кузня']);
            assert.equal(await page.locator('.play-button').isEnabled(), true);
            await page.screenshot({ path: join(suite.artifacts, 'preview-live-1240x900.png') });

            await page.locator('.server-card', { hasText: 'Небесная кузня' }).click();
            await page.locator('.play-button').click();
            await until(page, () => document.querySelector('.message.error') !== null);
            assert.equal(await text_of(page, '.message.error .message-text'), desktop_only);
            assert.equal(await text_of(page, '.message.error .secondary-button'), 'Повторить установку');

            await page.locator('.nav-item', { hasText: 'Настройки' }).click();
            await until(page, () => document.querySelector('.memory-hint')?.textContent.startsWith('Сейчас'));
            assert.equal(await page.locator('#directory').inputValue(), 'Доступно в приложении');
            await page.locator('.settings-save').click();
            await until(page, () => document.querySelectorAll('dialog .message.error').length === 2);
            assert.equal(await text_of(page, 'dialog .message.error'), desktop_only);
            await page.screenshot({ path: join(suite.artifacts, 'preview-settings-1240x900.png') });
            await page.keyboard.press('Escape');

            await page.locator('.help-button').click();
            await until(page, () => document.querySelector('dialog').open);
            assert.equal(await page.locator('.diagnostics').count(), 1);
            await page.keyboard.press('Escape');

            await page.locator('.nav-item', { hasText: 'Аккаунт' }).click();
            await until(page, () => document.querySelector('.service-line')?.textContent.startsWith('Нет связи'));
            assert.equal(await page.locator('.account-submit').isDisabled(), true);
            assert.equal(await page.locator('.discord-button').isDisabled(), true);
            await page.screenshot({ path: join(suite.artifacts, 'preview-account-1240x900.png') });
            // The only request the page made was the catalog's.
            assert.deepEqual(catalog.requests, ['GET /catalog.json']);
            await finish(page);
        } finally {
            await catalog.close();
        }
    });

    test('a catalog signed with another key is refused and the list stays', async () => {
        const other = generateKeyPairSync('ed25519').privateKey;
        let body = () => JSON.stringify(sign_envelope(development_catalog(), load_key()));
        const catalog = await start_catalog_server({ body: () => body() });
        try {
            const page = await preview_page();
            await loaded(page);
            assert.deepEqual(await listed(page), ['Междуморье', 'Небесная кузня']);
            body = () => JSON.stringify(sign_envelope(development_catalog(), other));
            await page.locator('.refresh-button').click();
            await until(page, () => document.querySelector('.message.error') !== null);
            assert.equal(await text_of(page, '.message.error .message-text'), 'Подпись каталога не подтверждена');
            assert.deepEqual(await listed(page), ['Междуморье', 'Небесная кузня']);
            assert.equal(await text_of(page, '.list-status'), 'Нет соединения');
            await until(page, () => {
                const box = document.querySelector('.message.error').getBoundingClientRect();
                return box.top >= 0 && box.bottom <= window.innerHeight;
            });
            await page.waitForTimeout(100);
            await page.screenshot({ path: join(suite.artifacts, 'preview-bad-signature-1240x900.png') });
            await finish(page);
        } finally {
            await catalog.close();
        }
    });

    const refusals = [
        {
            name: 'an expired live catalog',
            body: (key) => JSON.stringify(sign_envelope({ ...development_catalog(), expiresAt: 1000 }, key)),
            text: 'Каталог устарел',
        },
        {
            name: 'a catalog of another schema',
            body: (key) => JSON.stringify(sign_envelope({ ...development_catalog(), schema: 2 }, key)),
            text: 'Каталог устарел',
        },
        {
            name: 'a body past the 2,097,152-character cap',
            body: (key) => JSON.stringify(sign_envelope(development_catalog(), key)).padEnd(2 * 1024 * 1024 + 1, ' '),
            text: 'Слишком большой каталог',
        },
        {
            name: 'an envelope whose payload is not strict base64',
            body: (key) => {
                const envelope = sign_envelope(development_catalog(), key);
                return JSON.stringify({ ...envelope, payload: envelope.payload.replace(/=+$/, '') + '\n' });
            },
            text: 'Подпись каталога не подтверждена',
        },
        {
            name: 'a body that is not JSON',
            body: () => '{"payload": ',
            text: /JSON/,
        },
    ];
    for (const c of refusals) {
        test(`${c.name} is refused`, async () => {
            const catalog = await start_catalog_server({ body: () => c.body(load_key()) });
            try {
                const page = await preview_page();
                await until(page, () => document.querySelector('.message.error') !== null);
                const text = await text_of(page, '.message.error .message-text');
                if (c.text instanceof RegExp) assert.match(text, c.text);
                else assert.equal(text, c.text);
                assert.equal(await page.locator('.server-card').count(), 0);
                await finish(page);
            } finally {
                await catalog.close();
            }
        });
    }

    test('a body of exactly 2,097,152 characters is read', async () => {
        const body = () =>
            JSON.stringify(sign_envelope(development_catalog(), load_key())).padEnd(2 * 1024 * 1024, ' ');
        const catalog = await start_catalog_server({ body });
        try {
            const page = await preview_page();
            await loaded(page);
            assert.equal(await text_of(page, '.list-status'), 'Подпись подтверждена');
            await finish(page);
        } finally {
            await catalog.close();
        }
    });
});
