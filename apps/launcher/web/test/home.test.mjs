// The page's start-up, frame and home road against the mock bridge.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
    calls,
    command_names,
    finish,
    generous_ms,
    open_page,
    page_suite,
    started_up,
    text_of,
    until,
} from './harness.mjs';
import { bootstrap, memory, replies, servers } from './fixtures.mjs';

const play = '.play-button';
const ready = (page) => until(page, () => document.querySelectorAll('.server-card').length > 0);
const settled = started_up;
// The start-up is over for a page that follows a Play: it asked for the
// account service's capabilities, which it does last.
const following = (page) => until(page, () => window.__mock.calls.some((c) => c.command === 'auth_capabilities'));

const suite = page_suite();

describe('start-up', () => {
    test('subscribes the five events, then runs its steps in order', async () => {
        const recovery = 'Обновление не запустилось. Восстановлена предыдущая версия лаунчера.';
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ bootstrap: [{ defer: true }, { ok: { ...bootstrap, updateRecovery: null } }] }),
        });
        // Every event is heard before the first read of the state.
        await until(page, () => window.__mock.pending.bootstrap?.length === 1);
        assert.deepEqual(await page.evaluate(() => window.__mock.subscriptions), [
            'launcher-update-progress',
            'client-memory',
            'installation-progress',
            'game-exited',
            'play-finished',
        ]);
        await page.evaluate((b) => window.__mock.settle('bootstrap', { ok: b }), { ...bootstrap, updateRecovery: recovery });
        await settled(page);
        // The state is read again after the catalog: an event may have been missed.
        assert.deepEqual(await command_names(page), [
            'bootstrap',
            'acknowledge_launcher_update',
            'check_launcher_update',
            'load_catalog',
            'auth_capabilities',
            'bootstrap',
        ]);
        assert.equal(await text_of(page, '.message.success'), recovery);
        assert.equal(await text_of(page, '.profile-text strong'), 'Steve_Z');
        assert.equal(await text_of(page, '.version-line'), 'ZOLVANTIAv0.3.2 · ALPHA');
        assert.equal(await text_of(page, '.channel'), 'Основной канал');
        assert.equal(await text_of(page, '.breadcrumb'), 'ZOLVANTIA/Играть');
        assert.equal(await text_of(page, '.server-count'), '03');
        assert.equal(await text_of(page, '.list-status'), 'Подпись подтверждена');
        assert.equal(await text_of(page, '.release-line'), 'Доступный релиз: alpha.7');
        assert.equal(await text_of(page, '.play-label'), 'Играть');
        assert.equal(await page.locator(play).isEnabled(), true);
        assert.equal(await text_of(page, '.launch-title'), 'Всё начинается здесь');
        assert.equal(await text_of(page, '.launch-line'), 'Minecraft 1.21.1 · NeoForge 21.1.252 · Java 21');
        await finish(page);
    });

    const failures = [
        {
            name: 'a failed bootstrap',
            overrides: { bootstrap: { error: 'Сохранённая сессия повреждена. Войди снова' } },
            text: 'Сохранённая сессия повреждена. Войди снова',
            commands: ['bootstrap', 'load_catalog', 'auth_capabilities'],
            profile: 'Гость',
            version: 'ZOLVANTIAv0.1.0 · ALPHA',
        },
        {
            name: 'a failed acknowledgement',
            overrides: { acknowledge_launcher_update: { error: 'Не удалось подтвердить запуск' } },
            text: 'Не удалось подтвердить запуск',
            commands: ['bootstrap', 'acknowledge_launcher_update', 'load_catalog', 'auth_capabilities', 'bootstrap'],
            profile: 'Steve_Z',
            version: 'ZOLVANTIAv0.3.2 · ALPHA',
        },
    ];
    for (const c of failures) {
        test(`${c.name} still lists the servers, keeps its text and keeps Play off`, async () => {
            const page = await open_page(suite.browser.context, suite.server.url, { replies: replies(c.overrides) });
            await ready(page);
            await until(page, (n) => window.__mock.calls.length >= n, c.commands.length);
            assert.deepEqual(await command_names(page), c.commands);
            assert.equal(await page.locator('.server-card').count(), 3);
            assert.equal(await text_of(page, '.message.error .message-text'), c.text);
            assert.equal(await text_of(page, '.profile-text strong'), c.profile);
            assert.equal(await text_of(page, '.version-line'), c.version);
            assert.equal(await page.locator(play).isDisabled(), true);
            // Play is final for this page: a press starts nothing.
            await page.locator(play).click({ force: true });
            assert.deepEqual(await command_names(page), c.commands);
            await finish(page);
        });
    }

    test('a failed subscription ends the subscribing', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies(),
            failListen: 'client-memory',
        });
        await until(page, () => window.__mock.subscriptions.includes('client-memory'));
        await page.waitForTimeout(100);
        assert.deepEqual(await page.evaluate(() => window.__mock.subscriptions), [
            'launcher-update-progress',
            'client-memory',
        ]);
        await finish(page);
    });
});

// A route for open_page that holds the page's requests for `pattern` until
// release() is called.
function held(pattern) {
    let release = () => {};
    const released = new Promise((resolve) => (release = resolve));
    const route = [
        pattern,
        async (request) => {
            await released;
            await request.continue();
        },
    ];
    return { route, release };
}

describe('first frame', () => {
    test('waits for the update check as well, so that its notice is in it', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ check_launcher_update: { defer: true } }),
        });
        await until(page, () => window.__mock.calls.some((call) => call.command === 'load_catalog'));
        // Read at one moment on the page's own clock: the frame's own time limit
        // (1.5 s) shows the page whatever is missing, so on a machine too busy to
        // get here before it there is nothing to see.
        const early = await page.evaluate(
            () =>
                new Promise((resolve) =>
                    setTimeout(() =>
                        resolve({
                            shown: document.documentElement.classList.contains('shown'),
                            at: performance.now(),
                        }),
                    ),
                ),
        );
        if (early.at < 1400) assert.equal(early.shown, false);
        await page.evaluate(() =>
            window.__mock.settle('check_launcher_update', {
                error: 'Автообновление доступно в установленном лаунчере Linux',
            }),
        );
        await until(page, () => document.documentElement.classList.contains('shown'));
        assert.equal(await text_of(page, '.update-title'), 'Обновление пока недоступно');
        await settled(page);
        await finish(page);
    });

    test('asks for its fonts and pictures with the document, before its script has run', async () => {
        // Every font and picture the page ships is part of its first frame.
        const look = readdirSync(join(suite.dist, 'assets')).filter((name) => /\.(woff2|png)$/.test(name));
        assert.ok(look.some((name) => name.endsWith('.woff2')) && look.some((name) => name.endsWith('.png')));
        const asked = new Set();
        let all_asked = () => {};
        const asked_all = new Promise((resolve) => (all_asked = resolve));
        const note = (request) => {
            asked.add(new URL(request.url()).pathname.replace('/assets/', ''));
            if (look.every((name) => asked.has(name))) all_asked();
        };
        suite.browser.context.on('request', note);
        const script = held('**/assets/*.js');
        const page = await open_page(suite.browser.context, suite.server.url, { replies: replies(), route: script.route });
        // The generous limit only ends a page that never asks.
        let limit;
        await Promise.race([asked_all, new Promise((resolve) => (limit = setTimeout(resolve, generous_ms)))]);
        clearTimeout(limit);
        suite.browser.context.off('request', note);
        assert.deepEqual(
            look.filter((name) => !asked.has(name)),
            [],
        );
        assert.deepEqual(await page.evaluate(() => window.__mock.calls), []);
        script.release();
        await until(page, () => document.documentElement.classList.contains('shown'));
        await settled(page);
        await finish(page);
    });

    test('waits for its fonts past the time limit, however late they come', async () => {
        const fonts = held('**/*.woff2');
        const page = await open_page(suite.browser.context, suite.server.url, { replies: replies(), route: fonts.route });
        await until(page, () => window.__mock.calls.some((call) => call.command === 'load_catalog'));
        // Past the limit on the page's own clock, with every datum in.
        await until(page, () => performance.now() > 2000);
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('shown')), false);
        fonts.release();
        await until(page, () => document.documentElement.classList.contains('shown'));
        const fonts_in = await page.evaluate(
            () => document.fonts.check('20px "Tiny5"', 'Жж') && document.fonts.check('14px "Press Start 2P"', 'Жж'),
        );
        assert.equal(fonts_in, true);
        await settled(page);
        await finish(page);
    });
});

describe('catalog', () => {
    test('the list says it is loading until the first load ends; events are heard meanwhile', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ load_catalog: { defer: true } }),
        });
        await until(page, () => window.__mock.pending.load_catalog?.length === 1);
        assert.equal(await text_of(page, '.empty-state h3'), 'Ищем твои миры…');
        assert.equal(await text_of(page, '.empty-state p'), 'Получаем текущий релиз сборки.');
        assert.equal(await page.locator('.empty-state button').isDisabled(), true);
        assert.equal(await text_of(page, '.list-status'), 'Получаем список');
        assert.equal(await page.locator('.refresh-button').isDisabled(), true);
        assert.equal(await text_of(page, '.play-label'), 'Установить сборку');
        assert.equal(await page.locator(play).isDisabled(), true);
        assert.equal(await page.evaluate(() => window.__mock.subscriptions.length), 5);
        assert.equal((await command_names(page)).includes('auth_capabilities'), false);
        await page.evaluate((list) => window.__mock.settle('load_catalog', { ok: { servers: list } }), servers);
        await settled(page);
        assert.equal(await text_of(page, '.list-status'), 'Подпись подтверждена');
        assert.equal(await page.locator(play).isEnabled(), true);
        await finish(page);
    });

    test('an offline catalog lists its servers but keeps Play and repair off', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ load_catalog: { ok: { servers, offline: true } } }),
        });
        await ready(page);
        assert.equal(await page.locator('.server-card').count(), 3);
        assert.equal(await text_of(page, '.list-status'), 'Режим подготовки');
        assert.equal(await text_of(page, '.section-text'), 'Серверы готовятся к первым игрокам.');
        assert.equal(await page.locator(play).isDisabled(), true);
        assert.equal(await page.locator('.repair-button').isDisabled(), true);
        assert.equal(await page.locator('.message.error').count(), 0);
        await finish(page);
    });

    test('the selection falls back to the first server; a failed load keeps the list', async () => {
        const without_second = [servers[2], servers[0]];
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({
                load_catalog: [
                    { ok: { servers, offline: false } },
                    { ok: { servers: without_second, offline: false } },
                    { error: 'Не удалось получить каталог сборок. Файловый сервис недоступен' },
                    { ok: { servers: [], offline: false } },
                ],
            }),
        });
        await ready(page);
        await settled(page);
        const pressed = () =>
            page.evaluate(() =>
                [...document.querySelectorAll('.server-card')].map(
                    (card) => `${card.querySelector('.card-name').textContent}:${card.getAttribute('aria-pressed')}`,
                ),
            );
        await page.locator('.server-card', { hasText: 'Небесная кузня' }).click();
        assert.equal(await text_of(page, '.play-label'), 'Установить сборку');
        assert.equal(await page.locator('.repair-button').count(), 0);

        await page.locator('.refresh-button').click();
        await until(page, () => document.querySelectorAll('.server-card').length === 2);
        assert.deepEqual(await pressed(), ['Архипелаг:true', 'Междуморье:false']);
        assert.equal(await text_of(page, '.release-line'), 'Доступный релиз: alpha.12');

        await page.locator('.refresh-button').click();
        await until(page, () => document.querySelector('.message.error') !== null);
        assert.equal(
            await text_of(page, '.message.error .message-text'),
            'Не удалось получить каталог сборок. Файловый сервис недоступен',
        );
        assert.deepEqual(await pressed(), ['Архипелаг:true', 'Междуморье:false']);
        assert.equal(await text_of(page, '.list-status'), 'Нет соединения');

        await page.locator('.refresh-button').click();
        await until(page, () => document.querySelector('.empty-state') !== null);
        assert.equal(await page.locator('.message.error').count(), 0);
        assert.equal(await text_of(page, '.empty-state h3'), 'Сборка пока недоступна');
        assert.equal(await text_of(page, '.server-count'), '00');
        assert.equal(await text_of(page, '.release-line'), 'Доступный релиз: Проверяем…');
        assert.equal(await text_of(page, '.launch-line'), 'Лаунчер установит игру и проверит файлы.');
        assert.equal(await page.locator(play).isDisabled(), true);
        await finish(page);
    });
});

// A page loaded while the back end runs a Play (the page that pressed Play
// ended): it follows that Play from its last progress to its end.
describe('a Play under way at start-up', () => {
    const progress = { phase: 'download', message: 'Скачиваем файлы сборки', completed: 3, total: 10 };
    const under_way = (play) => ({ ok: { ...bootstrap, localClient: true, play } });
    const launch = { serverId: 'skyforge', launch: true, progress };
    const result = { releaseId: 'r', checked: 5, repaired: 1, quarantined: 0 };
    const after_play = {
        ok: { ...bootstrap, localClient: true, running: true, preparedProfiles: ['skyforge'], play: null },
    };

    test('shows its progress, loads no catalog while it runs, then shows the game', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ bootstrap: [under_way(launch), after_play] }),
        });
        await following(page);
        assert.equal(await text_of(page, '.launch-title'), 'Скачиваем файлы сборки');
        assert.equal(await text_of(page, '.launch-line'), '30% · Не закрывай лаунчер');
        assert.equal(await text_of(page, '.play-label'), 'Подготовка…');
        assert.equal(await page.locator(play).isDisabled(), true);
        assert.equal(await text_of(page, '.list-status'), 'Получаем список');
        assert.equal(await page.locator('.message.error').count(), 0);
        assert.equal((await command_names(page)).includes('load_catalog'), false);

        await page.evaluate(() =>
            window.__mock.emit('installation-progress', {
                phase: 'runtime',
                message: 'Загружаем игровые компоненты',
                completed: 0,
                total: 0,
            }),
        );
        await until(page, () => document.querySelector('.launch-title').textContent.startsWith('Загружаем'));
        const finished = (serverId) =>
            page.evaluate(
                (end) => window.__mock.emit('play-finished', end),
                { serverId, launch: true, result, error: null },
            );
        // Another Play's end is not this one's.
        await finished('other');
        await finished('skyforge');
        await until(page, () => document.querySelector('.play-label').textContent === 'Игра запущена');
        await ready(page);
        assert.equal(await text_of(page, '.launch-title'), 'Хорошей игры!');
        assert.equal(await page.locator(play).isDisabled(), true);
        assert.equal(
            await text_of(page, '.message.success'),
            'Проверено файлов: 5. Восстановлено: 1. Убрано из сборки: 0.',
        );
        assert.equal(await page.locator('.server-card.selected h3').textContent(), 'Небесная кузня');
        assert.equal((await command_names(page)).filter((c) => c === 'load_catalog').length, 1);

        await page.evaluate(() => window.__mock.emit('game-exited', { failed: false }));
        await until(page, () => document.querySelector('.play-label').textContent === 'Запустить клиент');
        await finish(page);
    });

    const endings = [
        {
            name: 'a failed launch shows its text and offers the launch again',
            bootstrap: [under_way(launch), under_way(launch)],
            emit: { serverId: 'skyforge', launch: true, result: null, error: 'Не удалось скачать файлы сборки' },
            error: 'Не удалось скачать файлы сборки',
            retry: 'Повторить запуск',
            label: 'Установить сборку',
        },
        {
            name: 'a failed install offers the install again',
            bootstrap: [under_way({ ...launch, launch: false }), under_way({ ...launch, launch: false })],
            emit: { serverId: 'skyforge', launch: false, result: null, error: 'Сборка повреждена' },
            error: 'Сборка повреждена',
            retry: 'Повторить установку',
            label: 'Установить сборку',
        },
    ];
    for (const c of endings) {
        test(c.name, async () => {
            const page = await open_page(suite.browser.context, suite.server.url, {
                replies: replies({ bootstrap: c.bootstrap }),
            });
            await following(page);
            await page.evaluate((e) => window.__mock.emit('play-finished', e), c.emit);
            await ready(page);
            await until(page, (l) => document.querySelector('.play-label').textContent === l, c.label);
            assert.equal(await text_of(page, '.message.error .message-text'), c.error);
            assert.equal(await text_of(page, '.message.error .secondary-button'), c.retry);
            assert.equal(await text_of(page, '.list-status'), 'Подпись подтверждена');
            await finish(page);
        });
    }

    test("is no business of the page that pressed Play: its own reply tells it", async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ launch_game: { defer: true } }),
        });
        await ready(page);
        await settled(page);
        await page.locator(play).click();
        await until(page, () => window.__mock.pending.launch_game?.length === 1);
        await page.evaluate(
            (end) => window.__mock.emit('play-finished', end),
            { serverId: 'mezhdumorye', launch: true, result, error: null },
        );
        await page.waitForTimeout(100);
        assert.equal(await text_of(page, '.play-label'), 'Подготовка…');
        assert.equal((await command_names(page)).filter((c) => c === 'load_catalog').length, 1);
        await page.evaluate((r) => window.__mock.settle('launch_game', { ok: r }), result);
        await until(page, () => document.querySelector('.play-label').textContent === 'Игра запущена');
        await finish(page);
    });
});

// Whatever order a reload, its reads, its catalog and the back end's events
// take, the page ends showing the truth: it listens before it reads, reads
// again when an end came during a read, and once more after its catalog.
describe('the page after a reload ends in the true state', () => {
    const result = { releaseId: 'r', checked: 5, repaired: 1, quarantined: 0 };
    const state = (extra) => ({ ok: { ...bootstrap, ...extra } });
    const launch_play = { serverId: 'mezhdumorye', launch: true, progress: null };
    const install_play = { serverId: 'skyforge', launch: false, progress: null };
    const launched = { serverId: 'mezhdumorye', launch: true, result, error: null };
    const catalog_down =
        'Не удалось получить каталог сборок. Файловый сервис недоступен. Проверь интернет и нажми «Повторить запуск».';
    const build_down =
        'Не удалось скачать файлы сборки. Уже скачанные файлы сохранены. Проверь интернет и нажми «Повторить запуск».';
    const internal = 'Внутренняя ошибка лаунчера. Повтори попытку';

    const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
    const pending = (page, command) => until(page, (c) => window.__mock.pending[c]?.length === 1, command);
    const settle = (page, command, reply) => page.evaluate(([c, r]) => window.__mock.settle(c, r), [command, reply]);
    const exited = (page) => emit(page, 'game-exited', { failed: false });

    const ready_to_play = {
        label: 'Играть',
        enabled: true,
        title: 'Всё начинается здесь',
        notice: 'Игра закрыта. До новых встреч!',
        error: '',
        retry: '',
    };
    const playing = {
        label: 'Игра запущена',
        enabled: false,
        title: 'Хорошей игры!',
        notice: 'Проверено файлов: 5. Восстановлено: 1. Убрано из сборки: 0.',
        error: '',
        retry: '',
    };
    const cases = [
        {
            name: "the game's end before the state is read",
            replies: { bootstrap: [{ defer: true }, state({ running: false })] },
            async steps(page) {
                await pending(page, 'bootstrap');
                await exited(page);
                await settle(page, 'bootstrap', state({ running: true }));
            },
            end: ready_to_play,
        },
        {
            name: "the game's end during the catalog load",
            replies: { bootstrap: [state({ running: true }), state({ running: false })], load_catalog: { defer: true } },
            async steps(page) {
                await pending(page, 'load_catalog');
                await exited(page);
                await settle(page, 'load_catalog', { ok: { servers } });
            },
            end: ready_to_play,
        },
        {
            name: "the game's end after the start-up",
            replies: { bootstrap: state({ running: true }) },
            async steps(page) {
                await settled(page);
                assert.equal(await text_of(page, '.play-label'), 'Игра запущена');
                await exited(page);
            },
            end: ready_to_play,
        },
        {
            name: "the game's end that the page could not hear, read after the catalog",
            failListen: 'game-exited',
            replies: { bootstrap: [state({ running: true }), state({ running: false })] },
            async steps() {},
            end: { ...ready_to_play, notice: '' },
        },
        {
            name: "a Play's end before the state is read",
            replies: { bootstrap: [{ defer: true }, state({ running: true, preparedProfiles: ['mezhdumorye'] })] },
            async steps(page) {
                await pending(page, 'bootstrap');
                await emit(page, 'play-finished', launched);
                await settle(page, 'bootstrap', state({ play: launch_play }));
            },
            end: playing,
        },
        {
            name: "a Play's end after the state is read, during the start-up",
            replies: {
                bootstrap: [state({ play: launch_play }), state({ running: true, preparedProfiles: ['mezhdumorye'] })],
                acknowledge_launcher_update: { defer: true },
            },
            async steps(page) {
                await pending(page, 'acknowledge_launcher_update');
                await emit(page, 'play-finished', launched);
                await settle(page, 'acknowledge_launcher_update', { ok: null });
            },
            end: playing,
        },
        {
            name: "a Play's end after the start-up, its game ending while the catalog loads",
            replies: {
                bootstrap: [state({ play: launch_play }), state({ running: false, preparedProfiles: ['mezhdumorye'] })],
                load_catalog: { defer: true },
            },
            async steps(page) {
                await following(page);
                await emit(page, 'play-finished', launched);
                await pending(page, 'load_catalog');
                assert.equal(await text_of(page, '.play-label'), 'Игра запущена');
                await exited(page);
                await settle(page, 'load_catalog', { ok: { servers } });
            },
            end: ready_to_play,
        },
        {
            name: 'a failed install whose end came before the state was read keeps its text over a failed catalog',
            replies: {
                bootstrap: [{ defer: true }, state({})],
                load_catalog: { error: catalog_down },
                prepare_server: { ok: result },
            },
            async steps(page) {
                await pending(page, 'bootstrap');
                await emit(page, 'play-finished', { serverId: 'skyforge', launch: false, result: null, error: build_down });
                await settle(page, 'bootstrap', state({ play: install_play }));
            },
            end: {
                label: 'Установить сборку',
                enabled: false,
                title: 'Подготовим клиент Minecraft',
                notice: '',
                error: build_down,
                retry: 'Повторить установку',
            },
            retried: { command: 'prepare_server', args: { serverId: 'skyforge' } },
        },
        {
            name: 'a followed Play that threw offers it again',
            replies: { bootstrap: [state({ play: launch_play }), state({})], launch_game: { ok: result } },
            async steps(page) {
                await following(page);
                await emit(page, 'play-finished', { ...launched, result: null, error: internal });
            },
            end: { ...ready_to_play, notice: '', error: internal, retry: 'Повторить запуск' },
            retried: { command: 'launch_game', args: { serverId: 'mezhdumorye' } },
        },
    ];
    const shown = () => {
        const t = (selector) => document.querySelector(selector)?.textContent.trim() ?? '';
        return {
            label: t('.play-label'),
            enabled: !document.querySelector('.play-button').disabled,
            title: t('.launch-title'),
            notice: t('.message.success .message-text'),
            error: t('.message.error .message-text'),
            retry: t('.message.error .secondary-button'),
        };
    };
    for (const c of cases) {
        test(c.name, async () => {
            const page = await open_page(suite.browser.context, suite.server.url, {
                replies: replies(c.replies),
                ...(c.failListen ? { failListen: c.failListen } : {}),
            });
            await c.steps(page);
            await settled(page);
            await until(page, (label) => document.querySelector('.play-label')?.textContent === label, c.end.label);
            assert.deepEqual(await page.evaluate(shown), c.end);
            if (c.retried) {
                await page.locator('.message.error .secondary-button').click();
                await until(page, (command) => window.__mock.calls.some((call) => call.command === command), c.retried.command);
                assert.deepEqual(
                    (await calls(page)).filter((call) => call.command === c.retried.command),
                    [c.retried],
                );
            }
            await finish(page);
        });
    }
});

// Each bar shown: its classes, its role and its text.
const bars = (elements) =>
    elements.map((e) => [e.className, e.getAttribute('role'), e.querySelector('.message-text').textContent]);

describe('Play', () => {
    test('shows progress capped at 100 %, the memory and the result, then the game end', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ launch_game: { defer: true } }),
        });
        await ready(page);
        await settled(page);
        const logs = page.locator('.text-button', { hasText: 'Логи игры' });
        assert.equal(await logs.isDisabled(), true);
        await page.locator(play).click();
        await until(page, () => window.__mock.pending.launch_game?.length === 1);
        assert.equal(await text_of(page, '.message.success'), 'Память для игры: 8 ГБ · подобрана автоматически.');
        assert.equal(await text_of(page, '.play-label'), 'Подготовка…');
        assert.equal(await text_of(page, '.launch-title'), 'Получаем актуальную сборку');
        assert.equal(await text_of(page, '.launch-line'), 'Подготовка игровых компонентов');
        assert.equal(await page.locator('.progress-fill.indeterminate').count(), 1);
        assert.equal(await page.locator('.server-card').first().isDisabled(), true);

        const progress = (completed, total) =>
            page.evaluate(
                ([c, t]) =>
                    window.__mock.emit('installation-progress', {
                        phase: 'download',
                        message: 'Скачиваем файлы сборки',
                        completed: c,
                        total: t,
                    }),
                [completed, total],
            );
        const width = () => page.evaluate(() => document.querySelector('.progress-fill').style.width);
        await progress(21, 50);
        await until(page, () => document.querySelector('.launch-line').textContent.startsWith('42%'));
        assert.equal(await text_of(page, '.launch-line'), '42% · Не закрывай лаунчер');
        assert.equal(await text_of(page, '.launch-title'), 'Скачиваем файлы сборки');
        assert.equal(await width(), '42%');
        await page.screenshot({ path: join(suite.artifacts, 'home-progress-1240x900.png') });
        await progress(1, 8);
        await until(page, () => document.querySelector('.launch-line').textContent.startsWith('13%'));
        await progress(150, 100);
        await until(page, () => document.querySelector('.launch-line').textContent.startsWith('100%'));
        assert.equal(await width(), '100%');

        await page.evaluate(() => window.__mock.emit('client-memory', { ramMb: 6963 }));
        await page.evaluate(() =>
            window.__mock.settle('launch_game', {
                ok: { releaseId: 'r', checked: 812, repaired: 3, quarantined: 1 },
            }),
        );
        await until(page, () => document.querySelector('.play-label').textContent === 'Игра запущена');
        assert.equal(
            await text_of(page, '.message.success'),
            'Память для игры: 6.8 ГБ. Проверено файлов: 812. Восстановлено: 3. Убрано из сборки: 1.',
        );
        assert.equal(await text_of(page, '.launch-title'), 'Хорошей игры!');
        assert.equal(await page.locator(play).isDisabled(), true);
        assert.equal(await page.locator('.refresh-button').isDisabled(), true);
        assert.equal(await page.locator('.progress-track').count(), 0);
        // The launch installed the build: its folder and the game's logs open now.
        assert.equal(await logs.isDisabled(), false);
        const launches = (await calls(page)).filter((c) => c.command === 'launch_game');
        assert.deepEqual(launches, [{ command: 'launch_game', args: { serverId: 'mezhdumorye' } }]);

        // A game that fails is told as a failure, beside a failure shown before it.
        await page.evaluate(() => window.__mock.emit('game-exited', { failed: true }));
        await until(page, () => document.querySelector('.play-label').textContent === 'Играть');
        assert.deepEqual(await page.locator('.message').evaluateAll(bars), [
            ['message error game-failed', 'alert', 'Игра завершилась с ошибкой. Логи находятся в папке сборки.'],
        ]);
        assert.equal(await text_of(page, '.launch-title'), 'Всё начинается здесь');
        await page.locator('.server-card', { hasText: 'Небесная кузня' }).click();
        await page.locator('.server-card', { hasText: 'Междуморье' }).click();
        await page.evaluate(() => (window.__mock.replies.launch_game = { error: 'Сборка повреждена' }));
        await page.locator(play).click();
        await until(page, () => document.querySelector('.message.error .secondary-button') !== null);
        await page.evaluate(() => window.__mock.emit('game-exited', { failed: true }));
        await until(page, () => document.querySelector('.game-failed') !== null);
        assert.deepEqual(await page.locator('.message').evaluateAll(bars), [
            ['message error', 'alert', 'Сборка повреждена'],
            ['message error game-failed', 'alert', 'Игра завершилась с ошибкой. Логи находятся в папке сборки.'],
        ]);
        await finish(page);
    });

    test('preparation and repair never ask memory_status', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({
                prepare_server: { ok: { releaseId: 'r', checked: 40, repaired: 0, quarantined: 2 } },
                open_client_folder: [{ ok: null }, { error: 'Папка сборки ещё не создана' }],
            }),
        });
        await ready(page);
        await settled(page);
        await page.locator('.server-card', { hasText: 'Небесная кузня' }).click();
        assert.equal(await page.locator('.text-button', { hasText: 'Папка сборки' }).isDisabled(), true);
        await page.locator(play).click();
        await until(page, () => document.querySelector('.launch-title').textContent === 'Сборка проверена');
        assert.equal(
            await text_of(page, '.message.success'),
            'Проверено файлов: 40. Восстановлено: 0. Убрано из сборки: 2.',
        );
        assert.equal(await text_of(page, '.server-card.selected .card-state'), 'Установлена');
        // Prepared, but still not launchable without the local client.
        assert.equal(await text_of(page, '.play-label'), 'Установить сборку');
        await page.locator('.text-button', { hasText: 'Папка сборки' }).click();
        await page.locator('.text-button', { hasText: 'Логи игры' }).click();
        await until(page, () => document.querySelector('.message.error') !== null);
        assert.equal(await text_of(page, '.message.error .message-text'), 'Папка сборки ещё не создана');
        assert.equal(await page.locator('.message.error .secondary-button').count(), 0);

        // Choosing a card clears the result title and the notice.
        await page.locator('.server-card', { hasText: 'Междуморье' }).click();
        assert.equal(await text_of(page, '.launch-title'), 'Всё начинается здесь');
        assert.equal(await page.locator('.message.success').count(), 0);
        await page.locator('.repair-button').click();
        await until(page, () => document.querySelector('.launch-title').textContent === 'Сборка проверена');

        const log = await calls(page);
        assert.equal(log.filter((c) => c.command === 'memory_status').length, 0);
        assert.equal(log.filter((c) => c.command === 'launch_game').length, 0);
        assert.deepEqual(
            log.filter((c) => c.command === 'prepare_server' || c.command === 'open_client_folder'),
            [
                { command: 'prepare_server', args: { serverId: 'skyforge' } },
                { command: 'open_client_folder', args: { serverId: 'skyforge', logs: false } },
                { command: 'open_client_folder', args: { serverId: 'skyforge', logs: true } },
                { command: 'prepare_server', args: { serverId: 'mezhdumorye' } },
            ],
        );
        await finish(page);
    });

    test('a local client launches a prepared server', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({
                bootstrap: { ok: { ...bootstrap, localClient: true, preparedProfiles: ['skyforge'] } },
                launch_game: { ok: { checked: 1, repaired: 0, quarantined: 0 } },
            }),
        });
        await ready(page);
        await settled(page);
        await page.locator('.server-card', { hasText: 'Небесная кузня' }).click();
        assert.equal(await text_of(page, '.play-label'), 'Запустить клиент');
        assert.equal(await text_of(page, '.launch-title'), 'Клиент готов к запуску');
        await page.locator(play).click();
        await until(page, () => document.querySelector('.play-label').textContent === 'Игра запущена');
        assert.deepEqual(
            (await command_names(page)).filter((c) => c === 'memory_status' || c === 'launch_game'),
            ['memory_status', 'launch_game'],
        );
        await finish(page);
    });

    test('a back-end failure is shown verbatim with its retry', async () => {
        const failure =
            'Не удалось получить список файлов сборки. Проверь интернет и нажми «Повторить запуск».';
        const expired = 'Вход в ZOLV ID истёк. Войди снова';
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({
                memory_status: [{ ok: { ...memory, automatic: false, selectedMb: 10240 } }, { ok: memory }],
                launch_game: [{ error: failure }, { error: expired }],
            }),
        });
        await ready(page);
        await settled(page);
        await page.locator(play).click();
        await until(page, () => document.querySelector('.message.error') !== null);
        assert.equal(await text_of(page, '.message.error .message-text'), failure);
        assert.equal(await text_of(page, '.message.success'), 'Память для игры: 10 ГБ.');
        assert.equal(await text_of(page, '.message.error .secondary-button'), 'Повторить запуск');
        assert.equal(await text_of(page, '.launch-title'), 'Всё начинается здесь');

        await page.locator('.message.error .secondary-button', { hasText: 'Повторить запуск' }).click();
        await until(
            page,
            (text) => document.querySelector('.message.error .message-text')?.textContent === text,
            expired,
        );
        await page.locator('.message.error .secondary-button', { hasText: 'Войти заново' }).click();
        assert.equal(await text_of(page, '.breadcrumb'), 'ZOLVANTIA/Аккаунт');
        assert.equal(await page.locator('.message.error').count(), 0);
        assert.equal(
            (await command_names(page)).filter((c) => c === 'launch_game').length,
            2,
        );
        await finish(page);
    });

    test('too little memory stops before launch_game; a failed preparation offers its own retry', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({
                memory_status: { ok: { ...memory, canLaunch: false } },
                prepare_server: { error: 'Сборка уже обновляется' },
            }),
        });
        await ready(page);
        await settled(page);
        await page.locator(play).click();
        await until(page, () => document.querySelector('.message.error') !== null);
        assert.equal(
            await text_of(page, '.message.error .message-text'),
            'Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми «Повторить запуск».',
        );
        assert.equal(await text_of(page, '.message.error .secondary-button'), 'Повторить запуск');
        assert.equal((await command_names(page)).includes('launch_game'), false);

        await page.locator('.server-card', { hasText: 'Небесная кузня' }).click();
        await page.locator(play).click();
        await until(
            page,
            () => document.querySelector('.message.error .message-text')?.textContent === 'Сборка уже обновляется',
        );
        assert.equal(await text_of(page, '.message.error .secondary-button'), 'Повторить установку');
        await page.locator('.message-close').click();
        assert.equal(await page.locator('.message.error').count(), 0);
        await finish(page);
    });

    test('a memory warning opens the memory dialog and launches nothing', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ memory_status: { ok: { ...memory, warning: 'high' } } }),
        });
        await ready(page);
        await settled(page);
        await page.locator(play).click();
        await until(page, () => document.querySelector('dialog')?.open === true);
        assert.equal(await text_of(page, '#dialog-title'), 'Подберём память за тебя');
        assert.equal(await page.locator('.progress-track').count(), 0);
        await page.keyboard.press('Escape');
        await until(page, () => document.querySelector('dialog')?.open === false);
        assert.equal((await command_names(page)).includes('launch_game'), false);
        await finish(page);
    });

    test('without a session Play leads to the account view', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ bootstrap: { ok: { ...bootstrap, profile: null } } }),
        });
        await ready(page);
        await settled(page);
        assert.equal(await text_of(page, '.play-label'), 'Войти в ZOLV ID');
        assert.equal(await text_of(page, '.story-name'), 'Твоё имя в мире.');
        await page.locator(play).click();
        assert.equal(await text_of(page, '.breadcrumb'), 'ZOLVANTIA/Аккаунт');
        assert.equal((await command_names(page)).includes('memory_status'), false);
        await finish(page);
    });
});

describe('look', () => {
    const sizes = [
        { width: 900, height: 640, hero: 170, sidebar: 168, aside: false, badges: false },
        { width: 1240, height: 900, hero: 280, sidebar: 216, aside: true, badges: true },
        { width: 1600, height: 1000, hero: 350, sidebar: 216, aside: true, badges: true },
    ];
    for (const size of sizes) {
        test(`home view at ${size.width}×${size.height}`, async () => {
            const page = await open_page(
                suite.browser.context,
                suite.server.url,
                {
                    replies: replies({
                        bootstrap: { ok: { ...bootstrap, preparedProfiles: ['skyforge'] } },
                        launch_game: { error: 'Игра уже запущена' },
                    }),
                },
                { width: size.width, height: size.height },
            );
            await ready(page);
            await settled(page);
            await page.evaluate(() => document.fonts.ready);
            const measure = () =>
                page.evaluate(() => {
                    const box = (selector) => document.querySelector(selector)?.getBoundingClientRect();
                    const shown = (selector) => {
                        const element = document.querySelector(selector);
                        return !!element && getComputedStyle(element).display !== 'none';
                    };
                    return {
                        hero: Math.round(box(".hero").height),
                        sidebar: Math.round(box('.sidebar').width),
                        // The aside's account part; its folder and log buttons stay at every size.
                        aside: shown('.story-name') && shown('.story-links'),
                        badges: shown('.hero-badges'),
                        fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
                        hero_loaded: [
                            document.querySelector('.hero-art').naturalWidth,
                            document.querySelector('.hero-art').naturalHeight,
                        ],
                    };
                });
            const m = await measure();
            assert.equal(m.hero, size.hero);
            assert.equal(m.sidebar, size.sidebar);
            assert.equal(m.aside, size.aside);
            assert.equal(m.badges, size.badges);
            assert.deepEqual(m.hero_loaded, [661, 265]);
            assert.ok(m.fonts.some((f) => f.includes('Tiny5')), `fonts: ${m.fonts}`);
            assert.ok(m.fonts.some((f) => f.includes('Press Start 2P')), `fonts: ${m.fonts}`);
            await page.screenshot({ path: join(suite.artifacts, `home-${size.width}x${size.height}.png`), fullPage: true });
            await page.locator(play).click();
            await until(page, () => document.querySelector('.message.error') !== null);
            // The error bar is brought into view (the scroll position is whole
            // pixels, the layout is not: a fraction of a pixel may stay out).
            await until(page, () => {
                const box = document.querySelector('.message.error').getBoundingClientRect();
                return box.top >= -1 && box.bottom <= window.innerHeight + 1;
            });
            // What the window shows once the error bar has been scrolled into view.
            await page.waitForTimeout(100);
            await page.screenshot({ path: join(suite.artifacts, `home-error-${size.width}x${size.height}.png`) });
            await finish(page);
        });
    }

    test('the help dialog carries both fonts\' licences in full', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, { replies: replies() });
        await ready(page);
        await page.locator('.help-button').click();
        await until(page, () => document.querySelector('dialog')?.open === true);
        await page.locator('.font-licenses summary').click();
        const texts = await page.locator('.font-licenses pre').allTextContents();
        assert.equal(texts.length, 2);
        assert.match(texts[0], /^Copyright 2012 The Press Start 2P Project Authors/);
        assert.match(texts[1], /^Copyright 2022-2024 The Tiny5 Project Authors/);
        for (const text of texts) {
            assert.match(text, /SIL OPEN FONT LICENSE Version 1\.1 - 26 February 2007/);
            assert.match(text, /OTHER DEALINGS IN THE FONT SOFTWARE\.\s*$/);
        }
        await page.locator('.dialog-close').click();
        await until(page, () => document.querySelector('dialog')?.open === false);
        await finish(page);
    });

    test('disabled Play stays opaque, other disabled buttons fade; reduced motion stops motion', async () => {
        const page = await open_page(suite.browser.context, suite.server.url, {
            replies: replies({ bootstrap: { error: 'Системное хранилище аккаунтов недоступно' } }),
        });
        await ready(page);
        await page.emulateMedia({ reducedMotion: 'reduce' });
        const look = await page.evaluate(() => {
            const style = (selector) => getComputedStyle(document.querySelector(selector));
            return {
                play: style('.play-button').opacity,
                play_background: style('.play-button').backgroundColor,
                folder: style('.story-links .text-button').opacity,
                radius: style('.server-card').borderRadius,
                transition: style('.server-card').transitionDuration,
            };
        });
        assert.deepEqual(look, {
            play: '1',
            play_background: 'rgb(73, 75, 57)',
            folder: '0.48',
            radius: '0px',
            transition: '0s',
        });
        await finish(page);
    });
});
