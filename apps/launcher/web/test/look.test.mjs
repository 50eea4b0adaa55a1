// The page as a player sees it at the smallest, the usual and a large window:
// every view and dialog photographed, and the faults of layout a reader of the
// code would not notice checked by measuring the drawn page.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { bootstrap, memory, replies, servers } from './fixtures.mjs';
import { encode_png } from '../scripts/png.mjs';
import { finish, open_page, page_suite, until } from './harness.mjs';

const suite = page_suite();

const sizes = [
    { width: 900, height: 640 },
    { width: 1240, height: 900 },
    { width: 1600, height: 1000 },
];
const size_name = (size) => `${size.width}x${size.height}`;

// The longest name the account service gives out.
const long_name = 'Wwwwwwwwwwwwwww_';
function skin_png() {
    const pixels = new Uint8Array(64 * 64 * 4);
    for (let i = 0; i < pixels.length; i += 4) pixels.set([120, 90, 60, 255], i);
    return `data:image/png;base64,${encode_png(64, 64, 4, pixels).toString('base64')}`;
}

async function started(overrides, size, ready = '.server-card') {
    const page = await open_page(suite.browser.context, suite.server.url, { replies: replies(overrides) }, size);
    await until(page, (selector) => document.querySelector(selector) !== null, ready);
    await until(page, () => window.__mock.subscriptions.length === 4);
    // Pictures and fonts drawn, so that measures and photographs are final.
    await page.evaluate(async () => {
        await document.fonts.ready;
        await Promise.all([...document.images].map((image) => image.decode().catch(() => {})));
    });
    return page;
}

const catalog = (list) => ({ ok: { schema: 1, sequence: 4, expiresAt: 0, servers: list, offline: false } });

const shot = (page, name, size) =>
    page.screenshot({ path: join(suite.artifacts, `look-${name}-${size_name(size)}.png`) });

describe('every view and dialog at the three sizes', () => {
    for (const size of sizes) {
        test(`photographed at ${size_name(size)}`, async () => {
            const home = await started({}, size);
            await shot(home, 'home', size);
            await home.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
            await shot(home, 'home-end', size);
            await home.evaluate(() => window.scrollTo(0, 0));

            await home.locator('.nav-item', { hasText: 'Настройки' }).click();
            await until(home, () => document.querySelector('.memory-hint')?.textContent.startsWith('Сейчас'));
            await shot(home, 'dialog-settings', size);
            await home.locator('#memory-mode').selectOption('manual');
            await shot(home, 'dialog-settings-manual', size);
            await home.keyboard.press('Escape');

            await home.locator('.help-button').click();
            await home.locator('.font-licenses summary').click();
            await shot(home, 'dialog-help', size);
            await home.locator('.dialog-scroll').evaluate((box) => box.scrollTo(0, box.scrollHeight / 2));
            await shot(home, 'dialog-help-licences', size);
            await home.keyboard.press('Escape');
            await finish(home);

            const one = await started({ load_catalog: catalog(servers.slice(0, 1)) }, size);
            await shot(one, 'home-one-server', size);
            await finish(one);

            const warned = await started(
                { memory_status: { ok: { ...memory, warning: 'low', selectedMb: 4096 } } },
                size,
            );
            await warned.locator('.play-button').click();
            await until(warned, () => document.querySelector('dialog').open);
            await shot(warned, 'dialog-memory', size);
            await finish(warned);

            const guest = await started({ bootstrap: { ok: { ...bootstrap, profile: null } } }, size);
            await guest.locator('.nav-item', { hasText: 'Аккаунт' }).click();
            await until(guest, () => document.querySelector('.account-page') !== null);
            await shot(guest, 'account-sign-in', size);
            await guest.locator('.account-tab', { hasText: 'Создать аккаунт' }).click();
            await shot(guest, 'account-register', size);
            await finish(guest);

            const signed = await started(
                {
                    bootstrap: { ok: { ...bootstrap, profile: { ...bootstrap.profile, name: long_name } } },
                    get_skin: { ok: { hasSkin: true, variant: 'classic', previewDataUrl: skin_png() } },
                },
                size,
            );
            await shot(signed, 'home-long-name', size);
            await signed.locator('.profile-button').click();
            await until(signed, () => document.querySelector('.skin-head') !== null);
            await shot(signed, 'account-signed-in', size);
            await finish(signed);
        });
    }
});

describe('layout', () => {
    test('each view opens at its top, however far the last one was scrolled', async () => {
        const guest = { bootstrap: { ok: { ...bootstrap, profile: null } } };
        const routes = [
            { name: 'the navigation', from: 'play', to: '.nav-item:has-text("Аккаунт")', lands: '.account-page' },
            { name: 'the aside', from: 'play', to: '.story-account', lands: '.account-page' },
            { name: 'Play when signed out', from: 'play', to: '.play-button', lands: '.account-page', overrides: guest },
            { name: 'back home', from: 'account', to: '.nav-item:has-text("Играть")', lands: '.home-view' },
        ];
        for (const route of routes) {
            const page = await started(route.overrides ?? {}, sizes[1]);
            if (route.from === 'account') {
                await page.locator('.nav-item', { hasText: 'Аккаунт' }).click();
                await until(page, () => document.querySelector('.account-page') !== null);
            }
            // As far down as the page goes with the control still in the window.
            await page.locator(route.to).evaluate((control) => {
                window.scrollTo(0, document.scrollingElement.scrollHeight);
                const box = control.getBoundingClientRect();
                if (box.top < 0) window.scrollTo(0, window.scrollY + box.top - 100);
            });
            assert.ok((await page.evaluate(() => window.scrollY)) > 0, route.name);
            await page.locator(route.to).click();
            await until(page, (selector) => document.querySelector(selector) !== null, route.lands);
            const m = await page.evaluate((selector) => {
                const heading = document.querySelector(`${selector} h1, ${selector} .hero`).getBoundingClientRect();
                return { y: window.scrollY, top: heading.top, bar: document.querySelector('.topbar').getBoundingClientRect().bottom };
            }, route.lands);
            assert.equal(m.y, 0, route.name);
            assert.ok(m.top >= m.bar, `${route.name}: the heading is under the top bar`);
            await finish(page);
        }
    });

    test('a 16-character name is shown whole at every size', async () => {
        for (const size of sizes) {
            const page = await started(
                { bootstrap: { ok: { ...bootstrap, profile: { ...bootstrap.profile, name: long_name } } } },
                size,
            );
            // Every line of the name inside its element, the sidebar and the window.
            const cut = await page.evaluate((name) => {
                const problems = [];
                for (const selector of ['.profile-text strong', '.story-name']) {
                    const element = document.querySelector(selector);
                    if (getComputedStyle(element.closest('.pack-story, .sidebar')).display === 'none') continue;
                    if (element.textContent !== name) problems.push(`${selector}: ${element.textContent}`);
                    if (element.scrollWidth > element.clientWidth) problems.push(`${selector} overflows`);
                    const range = document.createRange();
                    range.selectNodeContents(element);
                    const frame = element.closest('.sidebar-inner, .pack-story').getBoundingClientRect();
                    for (const line of range.getClientRects()) {
                        if (line.left < frame.left || line.right > frame.right + 0.5) problems.push(`${selector} sticks out`);
                        if (line.top < 0 || line.bottom > window.innerHeight) problems.push(`${selector} out of the window`);
                    }
                }
                return problems;
            }, long_name);
            assert.deepEqual(cut, [], size_name(size));
            await finish(page);
        }
    });

    test('the server list fills its column with one, two and three servers', async () => {
        for (const size of sizes.slice(1)) {
            for (const count of [1, 2, 3]) {
                const page = await started({ load_catalog: catalog(servers.slice(0, count)) }, size);
                const m = await page.evaluate(() => {
                    const box = (element) => element.getBoundingClientRect();
                    const list = box(document.querySelector('.server-list'));
                    const rows = new Map();
                    for (const card of document.querySelectorAll('.server-card')) {
                        const b = box(card);
                        const row = rows.get(Math.round(b.top)) ?? { left: Infinity, right: -Infinity };
                        rows.set(Math.round(b.top), { left: Math.min(row.left, b.left), right: Math.max(row.right, b.right) });
                    }
                    return {
                        list,
                        grid: box(document.querySelector('.server-grid')),
                        aside: box(document.querySelector('.pack-story')),
                        rows: [...rows.values()],
                    };
                });
                const what = `${count} at ${size_name(size)}`;
                // The list is the grid's first column: 1.4 parts of 2.4 beside the aside.
                assert.ok(Math.abs(m.aside.left - 15 - m.list.right) <= 1, what);
                assert.ok(Math.abs(m.list.width - ((m.grid.width - 15) * 1.4) / 2.4) <= 1, what);
                for (const row of m.rows) {
                    assert.ok(Math.abs(row.left - m.list.left) <= 1 && Math.abs(row.right - m.list.right) <= 1, what);
                }
                await finish(page);
            }
        }
    });

    test('the home view fits the smallest, the usual and the large window', async () => {
        const cases = [
            { size: sizes[0], count: 1 },
            { size: { width: 900, height: 700 }, count: 1 },
            { size: sizes[1], count: 1 },
            { size: sizes[1], count: 2 },
            { size: sizes[2], count: 1 },
            { size: sizes[2], count: 3 },
        ];
        for (const { size, count } of cases) {
            const page = await started({ load_catalog: catalog(servers.slice(0, count)) }, size);
            const m = await page.evaluate(() => {
                const height = (selector) => document.querySelector(selector).getBoundingClientRect().height;
                const card = document.querySelector('.server-card').getBoundingClientRect();
                return {
                    scroll: document.scrollingElement.scrollHeight,
                    footer: document.querySelector('.footer').getBoundingClientRect().bottom,
                    card: card.bottom,
                    hero: height('.hero'),
                    art: height('.card-art'),
                    topbar: height('.topbar'),
                    sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
                    shown: ['.hero-badges', '.pack-story'].map((s) => getComputedStyle(document.querySelector(s)).display !== 'none'),
                };
            });
            const what = `${count} at ${size_name(size)}`;
            assert.ok(m.scroll <= size.height, `${what}: ${m.scroll}`);
            assert.ok(m.card <= m.footer && m.footer <= size.height, `${what}: ${m.card} ${m.footer}`);
            if (size.height <= 700) {
                // Fitted by spacing alone: the small window's own sizes stay.
                assert.deepEqual(
                    [m.hero, m.art, m.topbar, m.sidebar, m.shown],
                    [170, 75, 50, 168, [false, false]],
                    what,
                );
            }
            await finish(page);
        }
    });

    test('in the single column a card has its state beside its name', async () => {
        const page = await started({ load_catalog: catalog(servers.slice(0, 2)) }, sizes[0]);
        const m = await page.evaluate(() =>
            [...document.querySelectorAll('.server-card')].map((card) => {
                const box = (selector) => card.querySelector(selector).getBoundingClientRect();
                const [name, state, text] = [box('.card-name'), box('.card-state'), box('.card-description')];
                return {
                    beside: state.left >= name.right && state.top < name.bottom && state.bottom > name.top,
                    below: text.top >= Math.max(name.bottom, state.bottom),
                    // Cards as high as what they hold, not as wide as a row's basis.
                    fitted: Math.abs(card.getBoundingClientRect().bottom - 3 - box('.card-body').bottom) <= 1,
                };
            }),
        );
        assert.equal(m.length, 2);
        for (const card of m) assert.deepEqual(card, { beside: true, below: true, fitted: true });
        await finish(page);
    });

    test('pixel art is drawn at whole multiples, "↗" in the pixel look', async () => {
        for (const size of sizes) {
            const page = await started({}, size);
            const m = await page.evaluate(() => ({
                factors: [...document.querySelectorAll('.hero-art, .card-art img')].map(
                    (image) => image.getBoundingClientRect().width / image.naturalWidth,
                ),
                heights: [...document.querySelectorAll('.hero-art, .card-art img')].map(
                    (image) => image.getBoundingClientRect().height / image.naturalHeight,
                ),
                // Every "↗" is in the hidden text beside its pixel drawing.
                arrows: [...document.querySelectorAll('button')]
                    .filter((b) => b.textContent.includes('↗'))
                    .map((b) => [...b.querySelectorAll('.external-text')].every((t) => t.getBoundingClientRect().width <= 1) &&
                        b.querySelectorAll('.external-mark svg').length === 1),
            }));
            for (const factor of [...m.factors, ...m.heights]) assert.ok(Number.isInteger(factor) && factor >= 1, `${factor}`);
            assert.ok(m.arrows.length >= 4, `${m.arrows}`);
            assert.ok(m.arrows.every(Boolean), `${m.arrows}`);
            await finish(page);
        }
    });

    test('form controls and dialog buttons in the pixel look and at their sizes', async () => {
        const page = await started({ save_preferences: { error: 'Не удалось сохранить настройки' } }, sizes[1]);
        await page.locator('.nav-item', { hasText: 'Настройки' }).click();
        await page.locator('#memory-mode').selectOption('manual');
        await page.locator('.settings-save').click();
        await until(page, () => document.querySelector('dialog .message.error') !== null);
        const m = await page.evaluate(() => {
            const style = (selector) => getComputedStyle(document.querySelector(selector));
            const box = (selector) => document.querySelector(selector).getBoundingClientRect();
            return {
                fonts: ['#memory-mode', '#directory'].map((s) => style(s).fontFamily),
                slider: [style('#memory').appearance, style('#memory').borderRadius],
                thumb: getComputedStyle(document.querySelector('#memory'), '::-webkit-slider-thumb').borderRadius,
                save: [style('.settings-save').fontSize, style('.settings-save').minWidth, style('.settings-save').padding],
                rows: [box('.update-check'), box('.settings-save'), box('.settings-body .dialog-actions')].map((b) => [
                    Math.round(b.left),
                    Math.round(b.width),
                ]),
            };
        });
        assert.deepEqual(m.fonts.map((f) => f.startsWith('Tiny5')), [true, true], `${m.fonts}`);
        assert.deepEqual(m.slider, ['none', '0px']);
        assert.equal(m.thumb, '0px');
        assert.deepEqual(m.save, ['21px', '170px', '10px 17px']);
        // Two buttons, each a whole row of the dialog.
        assert.deepEqual(m.rows[0], m.rows[2]);
        assert.deepEqual(m.rows[1], m.rows[2]);

        // The close button stays in its corner over long content.
        await page.keyboard.press('Escape');
        await page.locator('.help-button').click();
        await page.locator('.font-licenses summary').click();
        const before = await page.locator('.dialog-close').boundingBox();
        await page.locator('.dialog-scroll').evaluate((box) => box.scrollTo(0, box.scrollHeight));
        assert.ok((await page.locator('.dialog-scroll').evaluate((box) => box.scrollTop)) > 0);
        assert.deepEqual(await page.locator('.dialog-close').boundingBox(), before);
        // The licence's paragraphs wrap once, at the dialog's width.
        const text = await page.locator('.font-licenses pre').first().textContent();
        assert.match(text, /to stimulate worldwide development of collaborative font projects/);
        await page.keyboard.press('Escape');
        await finish(page);
    });

    test('a message keeps the secondary button at its size', async () => {
        const page = await started({ memory_status: { ok: { ...memory, canLaunch: false } } }, sizes[1]);
        await page.locator('.play-button').click();
        await until(page, () => document.querySelector('.message.error .secondary-button') !== null);
        const m = await page.evaluate(() => {
            const style = getComputedStyle(document.querySelector('.message.error .secondary-button'));
            return [style.fontSize, style.padding];
        });
        assert.deepEqual(m, ['18px', '10px 16px']);
        await finish(page);
    });
});
