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
    await until(page, () => window.__mock.subscriptions.length === 5);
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

// Where the browser would put words of its own on a control: the tooltip and
// the button of a file input the pointer reaches ("no file selected" in English
// on any system), the label of a button input without a value, the heading of a
// <details> without a summary. Runs in the page.
function browser_texts() {
    const faults = [];
    const named = (element) => element.outerHTML.slice(0, 90);
    for (const input of document.querySelectorAll('input[type=file]')) {
        input.scrollIntoView({ block: 'center' });
        const box = input.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        if (getComputedStyle(input).opacity !== '0') faults.push(`the browser's button: ${named(input)}`);
        if (input.title !== '') continue;
        const points = [[0.5, 0.5], [0.05, 0.1], [0.95, 0.1], [0.05, 0.9], [0.95, 0.9]];
        const hit = ([x, y]) => document.elementFromPoint(box.left + box.width * x, box.top + box.height * y);
        if (points.some((point) => hit(point) === input)) faults.push(`the browser's tooltip: ${named(input)}`);
    }
    for (const input of document.querySelectorAll('input[type=submit], input[type=reset], input[type=button]')) {
        if (input.value === '') faults.push(`the browser's label: ${named(input)}`);
    }
    for (const details of document.querySelectorAll('details')) {
        if (!details.querySelector(':scope > summary')) faults.push(`the browser's heading: ${named(details)}`);
    }
    window.scrollTo(0, 0);
    return faults;
}

describe("the page's own texts", () => {
    test('no control shows words of the browser, in any view or dialog', async () => {
        const size = sizes[1];
        const seen = [];
        const look = async (page, where) =>
            seen.push(...(await page.evaluate(browser_texts)).map((fault) => `${where}: ${fault}`));

        const home = await started({}, size);
        await look(home, 'home');
        await home.locator('.nav-item', { hasText: 'Настройки' }).click();
        await until(home, () => document.querySelector('dialog').open);
        await look(home, 'settings');
        await home.keyboard.press('Escape');
        await home.locator('.help-button').click();
        await until(home, () => document.querySelector('dialog').open);
        await look(home, 'help');
        await home.keyboard.press('Escape');
        await finish(home);

        const guest = await started({ bootstrap: { ok: { ...bootstrap, profile: null } } }, size);
        await guest.locator('.nav-item', { hasText: 'Аккаунт' }).click();
        await until(guest, () => document.querySelector('.account-page') !== null);
        await look(guest, 'sign-in');
        await guest.locator('.account-tab', { hasText: 'Создать аккаунт' }).click();
        await look(guest, 'registration');
        await finish(guest);

        const signed = await started(
            { get_skin: { ok: { hasSkin: true, variant: 'classic', previewDataUrl: skin_png() } } },
            size,
        );
        await signed.locator('.profile-button').click();
        await until(signed, () => document.querySelector('.skin-head') !== null);
        await look(signed, 'account');
        // The skin button still opens the file chooser, and a chosen file changes nothing of this.
        const [chooser] = await Promise.all([
            signed.waitForEvent('filechooser'),
            signed.locator('.file-button').click(),
        ]);
        const png = Buffer.from(skin_png().slice('data:image/png;base64,'.length), 'base64');
        await chooser.setFiles({ name: 'skin.png', mimeType: 'image/png', buffer: png });
        await until(signed, () => document.querySelector('.skin-preview') !== null);
        await look(signed, 'account with a chosen skin');
        await finish(signed);

        assert.deepEqual(seen, []);
    });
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
                    // Not drawn at this size (the aside's name in the smallest window).
                    if (element.getClientRects().length === 0) continue;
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
                    // The aside's account part goes; its folder and log buttons stay.
                    shown: ['.hero-badges', '.story-name', '.story-links'].map(
                        (s) => getComputedStyle(document.querySelector(s)).display !== 'none',
                    ),
                };
            });
            const what = `${count} at ${size_name(size)}`;
            assert.ok(m.scroll <= size.height, `${what}: ${m.scroll}`);
            assert.ok(m.card <= m.footer && m.footer <= size.height, `${what}: ${m.card} ${m.footer}`);
            if (size.height <= 700) {
                // Fitted by spacing alone: the small window's own sizes stay.
                assert.deepEqual(
                    [m.hero, m.art, m.topbar, m.sidebar, m.shown],
                    [170, 75, 50, 168, [false, false, true]],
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

// The home view in each state of the selected server, at each window size, with
// ordinary texts, the longest that the catalog takes and a long error: one
// table. One page per size; each row brings its state about through the
// bridge, as the back end would, on a server of its own.
const table_sizes = [sizes[0], { width: 900, height: 700 }, sizes[1], sizes[2]];

// A file name with no place to break a line.
const long_file = 'CreateAeronauticsPropellerBearing'.repeat(8).slice(0, 250);
const cyrillic = 'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрст';
const ordinary = {
    name: servers[0].name,
    description: servers[0].description,
    tag: servers[0].tag,
    minecraft: servers[0].minecraft,
    loaderVersion: servers[0].loaderVersion,
    releaseId: servers[0].releaseId,
    progress: 'Скачиваем mods/create-1.21.1-6.0.4.jar',
    error: 'Не удалось скачать файлы сборки. Уже скачанные файлы сохранены',
};
// `fits`: the home view stays within the window's height while no message
// shows. A long name is shown whole and a description in its three lines, so
// they may lengthen a card; nothing else may. `line`: the panel's line under
// its title reads whole (it names the server's versions).
const texts = [
    { label: 'ordinary texts', ...ordinary, fits: true, line: true },
    { label: '50 Cyrillic letters', ...ordinary, name: cyrillic.slice(0, 50), line: true },
    { label: 'a 100-byte ASCII name', ...ordinary, name: 'ZolvantiaSkyforgeIslands'.repeat(5).slice(0, 100), line: true },
    {
        label: 'a 1,500-byte description without spaces',
        ...ordinary,
        description: 'Technomagic'.repeat(140).slice(0, 1500),
        line: true,
    },
    {
        label: 'an error with a 250-character path',
        ...ordinary,
        progress: `Скачиваем mods/${long_file}.jar`,
        error:
            `Ошибка файлов установки: /home/player/.local/share/zolvantia/stable/instances/mezhdumorye/mods/` +
            `${long_file}.jar: No such file or directory (os error 2)`,
        fits: true,
        line: true,
    },
    {
        // Fields the catalog takes at any length, and the longest release.
        label: 'a long tag, versions and release',
        ...ordinary,
        tag: 'TECHNOMAGICSKYSHIPS'.repeat(6),
        minecraft: '1.21.1-'.repeat(15),
        loaderVersion: '21.1.252-beta'.repeat(8),
        releaseId: 'technomagic-skyships-'.repeat(4).slice(0, 64),
        fits: true,
    },
];

const press = (page, selector) => page.evaluate((s) => document.querySelector(s).click(), selector);
const play_label_is = (page, label) =>
    until(page, (l) => document.querySelector('.play-label')?.textContent === l, label);
const title_is = (page, title) =>
    until(page, (t) => document.querySelector('.launch-title')?.textContent === t, title);
const play = (page, command, reply) =>
    page.evaluate(
        ({ command, reply }) => {
            window.__mock.replies[command] = reply;
            document.querySelector('.play-button').click();
        },
        { command, reply },
    );
const prepared = { ok: { checked: 412, repaired: 0, quarantined: 0 } };

// Each state is entered from a freshly chosen server. `enter` answers the
// element that answers the player's action (or its problems, when the state
// lies past the answer), `leave` ends what is under way. `actions`: what the
// player can do next, in view. `message`: a message bar shows, brought into view.
const states = [
    {
        label: 'playable',
        playable: true,
        title: 'Всё начинается здесь',
        play: 'Играть',
        actions: ['.play-button', '.repair-button'],
    },
    {
        label: 'to prepare',
        playable: false,
        title: 'Подготовим клиент Minecraft',
        play: 'Установить сборку',
        actions: ['.play-button'],
    },
    {
        label: 'installing',
        playable: false,
        play: 'Подготовка…',
        actions: ['.play-button'],
        progress: true,
        async enter(page, text) {
            await play(page, 'prepare_server', { defer: true });
            await until(page, () => window.__mock.pending.prepare_server?.length === 1);
            await page.evaluate(
                (message) =>
                    window.__mock.emit('installation-progress', { phase: 'download', message, completed: 42, total: 100 }),
                text.progress,
            );
            await title_is(page, text.progress);
            return { answer: '.launch-title' };
        },
        async leave(page) {
            await page.evaluate((reply) => window.__mock.settle('prepare_server', reply), prepared);
            await play_label_is(page, 'Запустить клиент');
        },
    },
    {
        label: 'running',
        playable: true,
        title: 'Хорошей игры!',
        play: 'Игра запущена',
        actions: ['.play-button', '.repair-button'],
        message: true,
        async enter(page) {
            await play(page, 'launch_game', { ok: { checked: 412, repaired: 3, quarantined: 1 } });
            await play_label_is(page, 'Игра запущена');
            return { answer: '.message.success' };
        },
        async leave(page) {
            await page.evaluate(() => window.__mock.emit('game-exited', { failed: false }));
            await play_label_is(page, 'Играть');
        },
    },
    {
        label: 'local client prepared',
        playable: false,
        title: 'Клиент готов к запуску',
        play: 'Запустить клиент',
        actions: ['.play-button', '.repair-button'],
        async enter(page) {
            await play(page, 'prepare_server', prepared);
            await play_label_is(page, 'Запустить клиент');
            // The answer to the preparation; then the card chosen again, as a
            // player who comes back to the list sees it.
            const answered = await page.evaluate(measure, { answer: '.message.success' });
            await press(page, '.server-card');
            await title_is(page, 'Клиент готов к запуску');
            return { problems: answered.problems };
        },
    },
    {
        label: 'error shown',
        playable: false,
        title: 'Подготовим клиент Minecraft',
        play: 'Установить сборку',
        actions: ['.message.error .secondary-button', '.message-close'],
        message: true,
        async enter(page, text) {
            await play(page, 'prepare_server', { error: text.error });
            await until(page, (t) => document.querySelector('.message.error .message-text')?.textContent === t, text.error);
            return { answer: '.message.error' };
        },
    },
];

// Runs in the page once what it shows has settled (the page brings a message
// into view a frame after drawing it). The layout's problems as a player meets
// them, and the launch panel's height.
async function measure(expect) {
    for (let i = 0; i < 3; i++) await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok)));
    const problems = [];
    const W = window.innerWidth;
    const H = window.innerHeight;
    const name = (element) => `${element.tagName.toLowerCase()}.${(element.getAttribute('class') ?? '').replaceAll(' ', '.')}`;
    // The box that an element's ancestors let show of it.
    const clips = new Map();
    const clip = (element) => {
        if (!element) return { left: -Infinity, right: Infinity, top: -Infinity, bottom: Infinity };
        if (clips.has(element)) return clips.get(element);
        const outer = clip(element.parentElement);
        let box = outer;
        if (getComputedStyle(element).overflowX !== 'visible') {
            const r = element.getBoundingClientRect();
            box = {
                left: Math.max(outer.left, r.left),
                right: Math.min(outer.right, r.right),
                top: Math.max(outer.top, r.top),
                bottom: Math.min(outer.bottom, r.bottom),
            };
        }
        clips.set(element, box);
        return box;
    };
    const shown = (r) => r.width > 0 && r.height > 0;

    // Nothing wider than the window: the first element that reaches past it.
    const doc = document.scrollingElement;
    if (doc.scrollWidth > W) problems.push(`the page is ${doc.scrollWidth} px wide`);
    for (const element of document.body.querySelectorAll('*')) {
        const r = element.getBoundingClientRect();
        const c = clip(element.parentElement);
        const right = Math.min(r.right, c.right);
        if (shown(r) && right - Math.max(r.left, c.left) > 0.5 && right > W + 0.5) {
            problems.push(`${name(element)} reaches ${Math.round(right)} px`);
            break;
        }
    }

    const bar = document.querySelector('.topbar').getBoundingClientRect().bottom;
    // Whole: nothing around it cuts it, and it lies within the window's width;
    // in view: also between the top bar and the window's bottom edge.
    const whole = (element) => {
        const r = element.getBoundingClientRect();
        const c = clip(element.parentElement);
        return (
            shown(r) &&
            r.left >= Math.max(0, c.left) - 0.5 &&
            r.right <= Math.min(W, c.right) + 0.5 &&
            r.top >= c.top - 0.5 &&
            r.bottom <= c.bottom + 0.5
        );
    };
    const in_view = (element) => {
        const r = element.getBoundingClientRect();
        return whole(element) && r.top >= bar - 0.5 && r.bottom <= H + 0.5;
    };
    const need = (selector, test, what) => {
        const element = document.querySelector(selector);
        if (!element) problems.push(`no ${selector}`);
        else if (!test(element)) problems.push(`${selector} ${what}`);
    };
    // A one-line text that shows all of itself.
    const unshortened = (element) => element.scrollWidth <= element.clientWidth;

    if (expect.answer) need(expect.answer, in_view, 'is not in view');
    if (expect.layout) {
        if (expect.fits && doc.scrollHeight > H) problems.push(`the page is ${doc.scrollHeight} px high`);
        for (const selector of expect.actions) need(selector, in_view, 'is not in view');
        for (const selector of ['.card-name', '.card-state', '.card-choose', '.launch-title', '.launch-line']) {
            need(selector, whole, 'is cut');
        }
        // One line each, so the panel keeps its height; the page's own titles whole.
        for (const selector of ['.launch-title', '.launch-line']) {
            const element = document.querySelector(selector);
            if (element.getBoundingClientRect().height > 1.5 * parseFloat(getComputedStyle(element).lineHeight)) {
                problems.push(`${selector} takes more than a line`);
            }
        }
        for (const selector of ['.card-state', '.card-meta > :nth-child(2)', '.card-choose']) {
            need(selector, unshortened, 'is shortened');
        }
        if (expect.title) need('.launch-title', unshortened, 'is shortened');
        if (expect.line) need('.launch-line', unshortened, 'is shortened');
        // The folder and the logs within reach: drawn whole, inside the page.
        const links = [...document.querySelectorAll('.story-links button')];
        if (links.length !== 2) problems.push(`${links.length} folder and log buttons`);
        for (const link of links) {
            if (!whole(link) || link.getBoundingClientRect().bottom + window.scrollY > doc.scrollHeight + 0.5) {
                problems.push(`"${link.textContent.trim()}" is out of reach`);
            }
        }
        // A message's close button beside its text's lines, never over them.
        for (const message of document.querySelectorAll('.message')) {
            const close = message.querySelector('.message-close')?.getBoundingClientRect();
            const text = message.querySelector('.message-text');
            if (!close || !text) continue;
            const range = document.createRange();
            range.selectNodeContents(text);
            for (const line of range.getClientRects()) {
                if (close.left < line.right && close.right > line.left && close.top < line.bottom && close.bottom > line.top) {
                    problems.push('the close button lies over the text');
                    break;
                }
            }
        }
    }
    return { problems, panel: Math.round(document.querySelector('.launch-panel')?.getBoundingClientRect().height ?? 0) };
}

describe('the home view in every state, at every size, with any catalog text', () => {
    test('the texts are the longest the catalog takes', () => {
        assert.equal(Buffer.byteLength(texts[1].name), 100);
        assert.equal([...texts[1].name].length, 50);
        assert.equal(Buffer.byteLength(texts[2].name), 100);
        assert.equal(Buffer.byteLength(texts[3].description), 1500);
        assert.equal(long_file.length, 250);
        assert.equal(texts[5].releaseId.length, 64);
    });

    for (const size of table_sizes) {
        test(`at ${size_name(size)}`, async () => {
            const page = await started({ bootstrap: { ok: { ...bootstrap, localClient: true } } }, size);
            const failed = [];
            const panels = new Set();
            let row = 0;
            for (const text of texts) {
                for (const state of states) {
                    row += 1;
                    const server = {
                        ...servers[0],
                        id: `row-${row}`,
                        name: text.name,
                        description: text.description,
                        tag: text.tag,
                        minecraft: text.minecraft,
                        loaderVersion: text.loaderVersion,
                        releaseId: text.releaseId,
                        playable: state.playable,
                    };
                    // A new server in the catalog, chosen: nothing of the row before stays.
                    await page.evaluate(() => {
                        window.__mock.replies.load_catalog = { defer: true };
                        window.scrollTo(0, 0);
                        document.querySelector('.refresh-button').click();
                    });
                    await until(page, () => window.__mock.pending.load_catalog?.length === 1);
                    await page.evaluate(
                        (list) => window.__mock.settle('load_catalog', { ok: { schema: 1, sequence: 4, servers: list } }),
                        [server],
                    );
                    await until(page, () => !document.querySelector('.refresh-button').disabled);
                    await press(page, '.server-card');
                    await title_is(page, state.playable ? 'Всё начинается здесь' : 'Подготовим клиент Minecraft');

                    const entered = (await state.enter?.(page, text)) ?? {};
                    if (state.title) await title_is(page, state.title);
                    await play_label_is(page, state.play);
                    const m = await page.evaluate(measure, {
                        layout: true,
                        answer: entered.answer,
                        actions: state.actions,
                        fits: text.fits === true && state.message !== true,
                        title: state.progress !== true,
                        line: text.line === true,
                    });
                    const problems = [...(entered.problems ?? []), ...m.problems];
                    panels.add(m.panel);
                    if (problems.length > 0) {
                        failed.push(`${state.label} · ${text.label}: ${problems.join('; ')}`);
                        await page.screenshot({ path: join(suite.artifacts, `look-table-${size_name(size)}-${row}.png`) });
                    }
                    await state.leave?.(page);
                }
            }
            assert.deepEqual(failed, [], size_name(size));
            // Whatever the state and the texts, the launch panel keeps its height.
            assert.equal(panels.size, 1, `${size_name(size)}: ${[...panels]}`);
            await finish(page);
        });
    }
});

// The account view's answers, which its surface puts after the skin panel:
// each in view once its action is done, wherever the action sat.
describe('the account view answers where the player looks', () => {
    const skin = { hasSkin: true, variant: 'classic', previewDataUrl: skin_png() };
    const file = { name: 'skin.png', mimeType: 'image/png', buffer: Buffer.from(skin_png().split(',')[1], 'base64') };
    const refused = 'Скин должен быть PNG 64×64 или 64×32';
    // In order, on one page: each action, the reply it meets and the answer it
    // gets (the notice, unless said otherwise).
    const actions = [
        { name: 'a skin applied', file: true, click: '.skin-apply', reply: ['upload_skin', { ok: skin }] },
        { name: 'a skin refused', file: true, click: '.skin-apply', reply: ['upload_skin', { error: refused }], answer: '.skin-error' },
        { name: 'the skin reset', click: '.skin-reset', reply: ['reset_skin', { ok: { ...skin, hasSkin: false } }] },
        { name: 'the session confirmed', click: '.session-button', reply: ['renew_account', { ok: bootstrap.profile }] },
        {
            name: 'the session refused',
            click: '.session-button',
            reply: ['renew_account', { error: 'Вход в ZOLV ID истёк. Войди снова' }],
            answer: '.account-error',
        },
        { name: 'signed out', click: '.logout-button', reply: ['logout', { ok: null }] },
        { name: 'signed in', form: true, click: '.account-submit', reply: ['login', { ok: bootstrap.profile }] },
    ];
    for (const size of sizes) {
        test(`at ${size_name(size)}`, async () => {
            const page = await started({ get_skin: { ok: skin } }, size);
            await page.locator('.nav-item', { hasText: 'Аккаунт' }).click();
            await until(page, () => document.querySelector('.skin-head') !== null);
            const missed = [];
            for (const action of actions) {
                await page.evaluate((reply) => {
                    window.__mock.replies[reply[0]] = reply[1];
                    window.__mock.answered = window.__mock.calls.length;
                    window.scrollTo(0, 0);
                }, action.reply);
                if (action.file) {
                    await page.locator('.skin-file').setInputFiles(file);
                    await until(page, () => document.querySelector('.skin-preview') !== null);
                }
                if (action.form) {
                    await page.locator('#account-name').fill('Steve_Z');
                    await page.locator('#account-password').fill('correct horse');
                }
                // The player brings the control into view and presses it.
                await page.locator(action.click).click();
                const answer = action.answer ?? '.account-notice';
                await until(
                    page,
                    ([command, selector]) =>
                        window.__mock.calls.slice(window.__mock.answered).some((c) => c.command === command) &&
                        document.querySelector(selector) !== null,
                    [action.reply[0], answer],
                );
                const m = await page.evaluate(measure, { answer });
                if (m.problems.length > 0) {
                    missed.push(`${action.name}: ${m.problems.join('; ')}`);
                    const path = join(suite.artifacts, `look-account-answer-${size_name(size)}-${missed.length}.png`);
                    await page.screenshot({ path });
                }
            }
            assert.deepEqual(missed, [], size_name(size));
            await finish(page);
        });
    }
});
