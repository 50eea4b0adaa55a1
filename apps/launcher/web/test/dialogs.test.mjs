// The settings, memory and help dialogs and the launcher update notice against
// the mock bridge.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { bootstrap, memory, replies } from './fixtures.mjs';
import {
    calls,
    command_names,
    finish,
    open_page,
    page_suite,
    started_up,
    text_of,
    until,
} from './harness.mjs';

const suite = page_suite();

async function started(overrides, events = 5) {
    const page = await open_page(suite.browser.context, suite.server.url, { replies: replies(overrides) });
    await until(page, () => document.querySelectorAll('.server-card').length > 0);
    if (events) {
        await until(page, (n) => window.__mock.subscriptions.length === n, events);
        await started_up(page);
    }
    return page;
}

const dialog_open = (page) => page.evaluate(() => document.querySelector('dialog').open);
const sent = async (page, command) => (await calls(page)).filter((c) => c.command === command);
const open_settings = async (page) => {
    await page.locator('.nav-item', { hasText: 'Настройки' }).click();
    await until(page, () => document.querySelector('dialog').open);
};
const auto_hint_tail =
    ' Для ПК с 16 ГБ обычно выделяется 6–8 ГБ. Лаунчер оставляет запас Linux и модам; графика не меняется.';
const manual_hint_tail =
    ' Это максимальный лимит игры, а не вся оперативная память ПК. Слишком большой лимит тоже может вызвать вылет.';

describe('settings', () => {
    test('shows the saved choices and the recommendation; the slider stays on its grid; saving closes', async () => {
        const page = await started({ save_preferences: { ok: null } });
        await open_settings(page);
        await until(page, () => document.querySelector('.memory-hint')?.textContent.startsWith('Сейчас'));
        assert.equal(await text_of(page, '#dialog-title'), 'Настройки');
        assert.equal(await page.locator('#memory-mode').inputValue(), 'automatic');
        assert.equal(await text_of(page, '.memory-hint'), `Сейчас рекомендуем 8 ГБ.${auto_hint_tail}`);
        assert.equal(await page.locator('#directory').inputValue(), bootstrap.dataDirectory);
        assert.equal(await text_of(page, '.version-hint'), 'Лаунчер 0.3.2. Установлена актуальная версия.');
        await page.screenshot({ path: join(suite.artifacts, 'dialog-settings-automatic-1240x900.png') });

        await page.locator('#memory-mode').selectOption('manual');
        assert.equal(await text_of(page, '.range-value'), '10.0 ГБ');
        assert.equal(await text_of(page, '.memory-hint'), `Сейчас рекомендуем 8 ГБ.${manual_hint_tail}`);
        const slider = page.locator('#memory');
        await slider.focus();
        await page.keyboard.press('Home');
        assert.equal(await text_of(page, '.range-value'), '2.0 ГБ');
        await page.keyboard.press('End');
        assert.equal(await text_of(page, '.range-value'), '16.0 ГБ');
        // Values off the grid or out of range are brought back to it.
        const set = (value) =>
            slider.evaluate((input, v) => {
                input.value = v;
                input.dispatchEvent(new Event('input', { bubbles: true }));
            }, value);
        for (const [value, shown] of [
            ['1000', '2.0 ГБ'],
            ['99999', '16.0 ГБ'],
            ['5000', '5.0 ГБ'],
            ['5800', '5.5 ГБ'],
        ]) {
            await set(value);
            assert.equal(await text_of(page, '.range-value'), shown, value);
        }
        await page.screenshot({ path: join(suite.artifacts, 'dialog-settings-manual-1240x900.png') });
        await page.locator('.settings-save').click();
        await until(page, () => !document.querySelector('dialog').open);
        assert.deepEqual(await sent(page, 'save_preferences'), [
            { command: 'save_preferences', args: { ramMb: 5632, automaticMemory: false } },
        ]);
        assert.equal(await text_of(page, '.message.success'), 'Настройки сохранены');

        // The saved values are the starting point next time.
        await open_settings(page);
        assert.equal(await page.locator('#memory-mode').inputValue(), 'manual');
        assert.equal(await text_of(page, '.range-value'), '5.5 ГБ');
        // The amount is sent with the automatic mode too, so it survives the switch.
        await page.locator('#memory-mode').selectOption('automatic');
        await page.locator('.settings-save').click();
        await until(page, () => !document.querySelector('dialog').open);
        assert.deepEqual((await sent(page, 'save_preferences'))[1].args, { ramMb: 5632, automaticMemory: true });
        await finish(page);
    });

    test('a failed memory status shows twice and leaves the hints general; a failed save keeps the dialog', async () => {
        const failure = 'Не удалось узнать свободную память';
        const page = await started({
            memory_status: { error: failure },
            save_preferences: { error: 'Не удалось сохранить настройки' },
        });
        await open_settings(page);
        await until(page, () => document.querySelectorAll('dialog .message.error').length === 2);
        assert.deepEqual(await page.locator('dialog .message.error').allTextContents(), [failure, failure]);
        assert.equal(await text_of(page, '.memory-hint'), `Проверим свободную память перед запуском.${auto_hint_tail}`);
        await page.locator('#memory-mode').selectOption('manual');
        assert.equal(await text_of(page, '.memory-hint'), `Для ПК с 16 ГБ обычно достаточно 6–8 ГБ.${manual_hint_tail}`);
        await page.screenshot({ path: join(suite.artifacts, 'dialog-settings-failure-1240x900.png') });
        await page.locator('.settings-save').click();
        await until(page, () =>
            [...document.querySelectorAll('dialog .message.error')].every(
                (e) => e.textContent === 'Не удалось сохранить настройки',
            ),
        );
        assert.equal(await dialog_open(page), true);
        await page.locator('.settings-save').click();
        const saves = await sent(page, 'save_preferences');
        assert.equal(saves.length, 2);
        assert.deepEqual(saves[0].args, saves[1].args);
        assert.deepEqual(saves[0].args, { ramMb: 10240, automaticMemory: false });
        // Escape closes it; the error of the dialog is not the home view's business.
        await page.keyboard.press('Escape');
        await until(page, () => !document.querySelector('dialog').open);
        await finish(page);
    });
});

describe('memory dialog', () => {
    test('Escape launches nothing; keeping the limit launches past the warning', async () => {
        const warned = { ...memory, warning: 'low', canAutoLaunch: false, selectedMb: 4096 };
        const page = await started({
            memory_status: { ok: warned },
            launch_game: { ok: { checked: 5, repaired: 0, quarantined: 0 } },
        });
        await page.locator('.play-button').click();
        await until(page, () => document.querySelector('dialog').open);
        assert.equal(await text_of(page, '.dialog-kicker'), 'ПАМЯТЬ ДЛЯ ИГРЫ');
        assert.equal(
            await text_of(page, '.memory-body .dialog-text'),
            'Сохранённый лимит — 4 ГБ. Для этой сборки этого может не хватить.',
        );
        assert.equal(
            await text_of(page, '.memory-body .dialog-hint'),
            'Для рекомендованного лимита сначала закрой тяжёлые программы. Автоматический режим проверяет свободную память перед каждым запуском. Качество графики сохраняется.',
        );
        assert.equal(await page.locator('.memory-auto').isDisabled(), true);
        assert.equal(await page.locator('.memory-keep').isEnabled(), true);
        await page.screenshot({ path: join(suite.artifacts, 'dialog-memory-no-auto-1240x900.png') });
        await page.keyboard.press('Escape');
        await until(page, () => !document.querySelector('dialog').open);
        await page.waitForTimeout(100);
        assert.equal((await command_names(page)).includes('launch_game'), false);
        assert.equal((await command_names(page)).includes('save_preferences'), false);
        assert.equal(await text_of(page, '.play-label'), 'Играть');

        await page.locator('.play-button').click();
        await until(page, () => document.querySelector('dialog').open);
        await page.locator('.memory-keep').click();
        await until(page, () => document.querySelector('.play-label').textContent === 'Игра запущена');
        assert.equal(await dialog_open(page), false);
        assert.deepEqual(
            (await command_names(page)).filter((c) => c === 'memory_status' || c === 'launch_game'),
            ['memory_status', 'memory_status', 'memory_status', 'launch_game'],
        );
        await finish(page);
    });

    test('the automatic choice saves the mode with the saved limit, then launches', async () => {
        const page = await started({
            memory_status: [{ ok: { ...memory, warning: 'high', selectedMb: 14336 } }, { ok: memory }],
            save_preferences: { ok: null },
            launch_game: { ok: { checked: 5, repaired: 0, quarantined: 0 } },
        });
        await page.locator('.play-button').click();
        await until(page, () => document.querySelector('dialog').open);
        assert.equal(
            await text_of(page, '.memory-body .dialog-text'),
            'Сохранённый лимит — 14 ГБ. Сейчас такой лимит может оставить слишком мало памяти Linux и модам.',
        );
        assert.match(await text_of(page, '.memory-body .dialog-hint'), /^Рекомендуем 8 ГБ\. Автоматический режим/);
        await page.screenshot({ path: join(suite.artifacts, 'dialog-memory-1240x900.png') });
        await page.locator('.memory-auto').click();
        await until(page, () => document.querySelector('.play-label').textContent === 'Игра запущена');
        const log = await calls(page);
        assert.deepEqual(
            log.filter((c) => ['memory_status', 'save_preferences', 'launch_game'].includes(c.command)),
            [
                { command: 'memory_status', args: {} },
                { command: 'save_preferences', args: { ramMb: 10240, automaticMemory: true } },
                { command: 'memory_status', args: {} },
                { command: 'launch_game', args: { serverId: 'mezhdumorye' } },
            ],
        );
        // The settings now start from the automatic mode.
        await open_settings(page);
        assert.equal(await page.locator('#memory-mode').inputValue(), 'automatic');
        await finish(page);
    });

    test('a failed automatic choice stays in the dialog with its text', async () => {
        const page = await started({
            memory_status: { ok: { ...memory, warning: 'high' } },
            save_preferences: { error: 'Не удалось сохранить настройки' },
        });
        await page.locator('.play-button').click();
        await until(page, () => document.querySelector('dialog').open);
        await page.locator('.memory-auto').click();
        await until(page, () => document.querySelectorAll('dialog .message.error').length === 2);
        assert.equal(await dialog_open(page), true);
        assert.equal(await page.locator('.memory-auto').isEnabled(), true);
        assert.equal((await command_names(page)).includes('launch_game'), false);
        await finish(page);
    });
});

describe('help', () => {
    test('outside development there are no diagnostics', async () => {
        const page = await started({});
        await page.locator('.help-button').click();
        await until(page, () => document.querySelector('dialog').open);
        assert.equal(await text_of(page, '#dialog-title'), 'Как начать играть');
        assert.deepEqual(await page.locator('.help-steps li').allTextContents(), [
            '01Войди в аккаунт ZOLVANTIA.',
            '02Выбери сервер на главной.',
            '03Нажми «Играть».',
        ]);
        assert.equal(await page.locator('.diagnostics').count(), 0);
        await page.screenshot({ path: join(suite.artifacts, 'dialog-help-1240x900.png') });
        await finish(page);
    });

    test('in development the delivery check prepares the selected server', async () => {
        const page = await started({
            bootstrap: { ok: { ...bootstrap, development: true } },
            prepare_server: { ok: { checked: 1, repaired: 1, quarantined: 0 } },
        });
        await page.locator('.help-button').click();
        await until(page, () => document.querySelector('dialog').open);
        await page.locator('.diagnostics summary').click();
        assert.equal(
            await text_of(page, '.diagnostics .dialog-hint'),
            'Локальная проверка скачивания подписанного тестового файла. Игровые файлы в неё не входят.',
        );
        await page.locator('.font-licenses summary').click();
        await page.screenshot({ path: join(suite.artifacts, 'dialog-help-development-1240x900.png') });
        await page.locator('.delivery-check').click();
        await until(page, () => document.querySelector('.launch-title').textContent === 'Сборка проверена');
        assert.equal(await dialog_open(page), false);
        assert.deepEqual(await sent(page, 'prepare_server'), [
            { command: 'prepare_server', args: { serverId: 'mezhdumorye' } },
        ]);
        assert.equal((await command_names(page)).includes('memory_status'), false);
        await finish(page);
    });

    test('a failure set before the help opens is shown in it, above and below', async () => {
        const page = await started({ bootstrap: { error: 'Системное хранилище аккаунтов недоступно' } }, 0);
        await page.locator('.help-button').click();
        await until(page, () => document.querySelector('dialog').open);
        assert.deepEqual(await page.locator('dialog .message.error').allTextContents(), [
            'Системное хранилище аккаунтов недоступно',
            'Системное хранилище аккаунтов недоступно',
        ]);
        await page.locator('.dialog-close').click();
        await until(page, () => !document.querySelector('dialog').open);
        await finish(page);
    });
});

describe('launcher update notice', () => {
    test('available, installing with uncapped progress, failed, checked again', async () => {
        const available = { version: '0.4.0', available: true, notes: 'Быстрее проверка сборки.' };
        const page = await started({
            check_launcher_update: [{ ok: available }, { ok: { ...available, notes: '' } }],
            install_launcher_update: { defer: true },
        });
        const notice = '.launcher-update';
        await until(page, () => document.querySelector('.launcher-update') !== null);
        assert.equal(await page.locator(notice).getAttribute('aria-label'), 'Обновление лаунчера');
        assert.equal(await text_of(page, '.update-title'), 'Доступен лаунчер 0.4.0');
        assert.equal(await text_of(page, '.update-line'), 'Быстрее проверка сборки.');
        assert.equal(await text_of(page, '.update-button'), 'Обновить и перезапустить');
        await page.screenshot({ path: join(suite.artifacts, 'update-available-1240x900.png') });

        await page.locator('.update-button').click();
        await until(page, () => window.__mock.pending.install_launcher_update?.length === 1);
        assert.equal(await text_of(page, '.update-title'), 'Обновляем лаунчер');
        assert.equal(await page.locator('.update-button').count(), 0);
        assert.equal(await page.locator('.play-button').isDisabled(), true);
        await page.evaluate(() =>
            window.__mock.emit('launcher-update-progress', {
                phase: 'download',
                message: 'Скачиваем новый лаунчер',
                completed: 30,
                total: 20,
            }),
        );
        await until(page, () => document.querySelector('.update-percent')?.textContent === '150%');
        assert.equal(await text_of(page, '.update-line'), 'Скачиваем новый лаунчер');
        await page.screenshot({ path: join(suite.artifacts, 'update-installing-1240x900.png') });

        await page.evaluate(() =>
            window.__mock.settle('install_launcher_update', { error: 'Подпись выпуска не подтверждена' }),
        );
        await until(page, () => document.querySelector('.launcher-update.error') !== null);
        assert.equal(await text_of(page, '.update-title'), 'Обновление пока недоступно');
        assert.equal(await text_of(page, '.update-line'), 'Подпись выпуска не подтверждена');
        assert.equal(await page.locator('.update-percent').count(), 0);
        assert.equal(await text_of(page, '.update-button'), 'Повторить проверку');
        await page.screenshot({ path: join(suite.artifacts, 'update-failed-1240x900.png') });

        await page.locator('.update-button').click();
        await until(page, () => document.querySelector('.launcher-update.error') === null);
        assert.equal(await text_of(page, '.update-title'), 'Доступен лаунчер 0.4.0');
        assert.equal(await text_of(page, '.update-line'), 'Проверяем подписанный выпуск.');
        assert.equal((await sent(page, 'check_launcher_update')).length, 2);
        await finish(page);
    });

    test('while a game runs the notice says so and cannot install', async () => {
        const page = await started({
            bootstrap: { ok: { ...bootstrap, running: true } },
            check_launcher_update: { ok: { version: '0.4.0', available: true, notes: 'x' } },
        });
        await until(page, () => document.querySelector('.launcher-update') !== null);
        assert.deepEqual(await page.locator('.update-line').allTextContents(), [
            'x',
            'Закрой Minecraft, чтобы обновить лаунчер.',
        ]);
        assert.equal(await page.locator('.update-button').isDisabled(), true);
        await finish(page);
    });

    test('a failed check at start-up shows the error style', async () => {
        const failure = 'Автообновление доступно в установленном лаунчере Linux';
        const page = await started({ check_launcher_update: { error: failure } });
        await until(page, () => document.querySelector('.launcher-update.error') !== null);
        assert.equal(await text_of(page, '.update-line'), failure);
        // The settings show the failure as well.
        await open_settings(page);
        assert.equal(await text_of(page, '.update-error'), failure);
        assert.equal(await text_of(page, '.version-hint'), 'Лаунчер 0.3.2. Обновления проверяются автоматически при открытии.');
        await finish(page);
    });

    test('a development configuration never checks', async () => {
        const page = await started({ bootstrap: { ok: { ...bootstrap, development: true } } });
        await open_settings(page);
        await page.locator('.update-check').click();
        await page.waitForTimeout(100);
        assert.equal((await command_names(page)).includes('check_launcher_update'), false);
        assert.equal(await page.locator('.launcher-update').count(), 0);
        await finish(page);
    });

    test('after a failed start-up a check may find a version, but installing starts nothing', async () => {
        const page = await started({
            acknowledge_launcher_update: { error: 'Не удалось подтвердить запуск' },
            check_launcher_update: { ok: { version: '0.4.0', available: true, notes: '' } },
        });
        await page.waitForTimeout(100);
        assert.equal((await command_names(page)).includes('check_launcher_update'), false);
        await open_settings(page);
        await page.locator('.update-check').click();
        await until(page, () => document.querySelector('.version-hint') !== null && window.__mock.calls.some((c) => c.command === 'check_launcher_update'));
        await page.keyboard.press('Escape');
        await until(page, () => document.querySelector('.launcher-update') !== null);
        await page.locator('.update-button').click();
        await page.waitForTimeout(100);
        assert.equal((await command_names(page)).includes('install_launcher_update'), false);
        await finish(page);
    });
});
