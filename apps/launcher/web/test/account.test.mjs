// The account view against the mock bridge: forms and their checks, the
// Discord wait, the signed-in card and the skin panel.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { encode_png } from '../scripts/png.mjs';
import { bootstrap, replies } from './fixtures.mjs';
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

const steve = bootstrap.profile;
const signed_out = { ...bootstrap, profile: null };

// A 64-by-64 skin: green body, red face (pixels 8 to 15), and a hat layer
// (pixels 40 to 47) whose top two rows are blue and the rest clear.
function skin_png() {
    const pixels = new Uint8Array(64 * 64 * 4);
    for (let y = 0; y < 64; y++) {
        for (let x = 0; x < 64; x++) {
            const i = (y * 64 + x) * 4;
            let rgba = [40, 160, 60, 255];
            if (x >= 8 && x < 16 && y >= 8 && y < 16) rgba = [200, 40, 40, 255];
            if (x >= 40 && x < 48 && y >= 8 && y < 16) rgba = y < 10 ? [40, 60, 220, 255] : [0, 0, 0, 0];
            if (x >= 8 && x < 16 && y >= 8 && y < 16 && (x === 10 || x === 13) && y === 12) rgba = [255, 255, 255, 255];
            pixels.set(rgba, i);
        }
    }
    return encode_png(64, 64, 4, pixels);
}
const skin_url = `data:image/png;base64,${skin_png().toString('base64')}`;
const skin_view = { hasSkin: true, variant: 'slim', previewDataUrl: skin_url };

// A file of exactly `size` bytes that starts like a PNG.
function png_file(size, name = 'skin.png', mimeType = 'image/png') {
    const buffer = Buffer.alloc(size, 0x41);
    skin_png().copy(buffer, 0, 0, Math.min(size, skin_png().length));
    return { name, mimeType, buffer };
}

const suite = page_suite();

// Opens the page, waits for start-up and goes to the account view.
async function account_page(overrides, viewport) {
    const page = await open_page(suite.browser.context, suite.server.url, { replies: replies(overrides) }, viewport);
    // Counts the file reads, to show that a file too large is never read.
    await page.evaluate(() => {
        window.__reads = 0;
        const read = FileReader.prototype.readAsDataURL;
        FileReader.prototype.readAsDataURL = function (blob) {
            window.__reads += 1;
            return read.call(this, blob);
        };
    });
    await started_up(page);
    await page.locator('.nav-item', { hasText: 'Аккаунт' }).click();
    await until(page, () => document.querySelector('.account-page') !== null);
    await until(page, () => !document.querySelector('.service-line')?.textContent.includes('Проверяем'));
    return page;
}

const sent = async (page, command) => (await calls(page)).filter((c) => c.command === command);

describe('sign-in and registration', () => {
    test('a sign-in sends the name, empties the password and shows the profile', async () => {
        const page = await account_page({
            bootstrap: { ok: signed_out },
            login: [{ error: 'Неверное имя или пароль' }, { ok: steve }],
        });
        assert.equal(await text_of(page, '.account-heading'), 'С возвращением.');
        assert.equal(await text_of(page, '.service-line'), 'Сервис аккаунтов доступен');
        assert.equal(await page.locator('.discord-button').isEnabled(), true);
        await page.screenshot({ path: join(suite.artifacts, 'account-sign-in-1240x900.png') });
        // The name is checked first by the form itself.
        await page.locator('#account-name').fill('Steve_Z');
        await page.locator('#account-password').fill('wrong');
        await page.locator('.account-submit').click();
        await until(page, () => document.querySelector('.account-surface > .account-error') !== null);
        assert.equal(await text_of(page, '.account-surface > .account-error'), 'Неверное имя или пароль');
        assert.equal(await page.locator('#account-password').inputValue(), '');
        assert.equal(await page.locator('#account-name').inputValue(), 'Steve_Z');

        await page.locator('#account-password').fill('correct horse');
        await page.locator('.account-submit').click();
        await until(page, () => document.querySelector('.identity-name') !== null);
        assert.deepEqual(await sent(page, 'login'), [
            { command: 'login', args: { username: 'Steve_Z', password: 'wrong' } },
            { command: 'login', args: { username: 'Steve_Z', password: 'correct horse' } },
        ]);
        assert.equal(await text_of(page, '.account-notice'), 'С возвращением, Steve_Z');
        assert.equal(await text_of(page, '.identity-state'), 'Вход подтверждён');
        // No skin is fetched after a sign-in: the avatar shows the first two letters.
        assert.equal(await text_of(page, '.avatar-letters'), 'ST');
        assert.equal((await command_names(page)).includes('get_skin'), false);
        assert.equal(await text_of(page, '.profile-text strong'), 'Steve_Z');
        await finish(page);
    });

    test('the form stops names the pattern refuses; nothing is sent', async () => {
        const page = await account_page({ bootstrap: { ok: signed_out }, login: { ok: steve } });
        for (const name of ['ab', 'Стив_Z', 'steve z', ' Steve ']) {
            await page.locator('#account-name').fill(name);
            await page.locator('#account-password').fill('secret');
            await page.locator('.account-submit').click();
            const valid = await page.locator('#account-name').evaluate((input) => input.validity.valid);
            assert.equal(valid, false, name);
        }
        // A seventeenth character is not taken.
        await page.locator('#account-name').fill('');
        await page.locator('#account-name').pressSequentially('a'.repeat(17));
        assert.equal(await page.locator('#account-name').inputValue(), 'a'.repeat(16));
        assert.deepEqual(await sent(page, 'login'), []);
        await finish(page);
    });

    test('mismatched passwords send nothing; a registration leaves the player on the sign-in tab', async () => {
        const page = await account_page({
            bootstrap: { ok: signed_out },
            register_account: { ok: { id: 'new-id', name: 'NewPlayer' } },
        });
        await page.locator('.account-tab', { hasText: 'Создать аккаунт' }).click();
        assert.equal(await text_of(page, '.account-heading'), 'Начни свой путь.');
        assert.equal(await page.locator('#account-password').getAttribute('placeholder'), 'Не меньше 12 символов');
        await page.locator('#account-name').fill('NewPlayer');
        await page.locator('#account-password').fill('twelve-chars-1');
        await page.locator('#account-confirmation').fill('twelve-chars-2');
        await page.screenshot({ path: join(suite.artifacts, 'account-register-1240x900.png') });
        await page.locator('.account-submit').click();
        await until(page, () => document.querySelector('.account-form .account-error') !== null);
        assert.equal(await text_of(page, '.account-form .account-error'), 'Пароли не совпадают');
        assert.equal(await page.locator('#account-password').inputValue(), '');
        assert.equal(await page.locator('#account-confirmation').inputValue(), '');
        assert.deepEqual(await sent(page, 'register_account'), []);

        await page.locator('#account-password').fill('twelve-chars-1');
        await page.locator('#account-confirmation').fill('twelve-chars-1');
        await page.locator('.account-submit').click();
        await until(page, () => document.querySelector('.account-notice') !== null);
        assert.deepEqual(await sent(page, 'register_account'), [
            {
                command: 'register_account',
                args: { username: 'NewPlayer', password: 'twelve-chars-1', confirmation: 'twelve-chars-1' },
            },
        ]);
        assert.equal(await text_of(page, '.account-notice'), 'Аккаунт NewPlayer создан. Теперь войди по паролю.');
        assert.equal(await text_of(page, '.account-heading'), 'С возвращением.');
        assert.equal(await page.locator('#account-name').inputValue(), 'NewPlayer');
        assert.equal(await page.locator('#account-confirmation').count(), 0);
        assert.equal(await text_of(page, '.profile-text strong'), 'Гость');
        await finish(page);
    });

    const capability_cases = [
        {
            name: 'password registration off disables both submits',
            caps: { ok: { version: 1, passwordRegistration: false, discordEnabled: true } },
            submit: false,
            discord: true,
            line: 'Сервис аккаунтов доступен',
            hint: false,
        },
        {
            name: 'Discord off disables its button and the guide says so',
            caps: { ok: { version: 1, passwordRegistration: true, discordEnabled: false } },
            submit: true,
            discord: false,
            line: 'Сервис аккаунтов доступен',
            hint: true,
        },
        {
            name: 'no capabilities: no connection, everything off, a retry',
            caps: [{ error: 'нет связи' }, { ok: { version: 1, passwordRegistration: true, discordEnabled: true } }],
            submit: false,
            discord: false,
            line: 'Нет связи с сервисом аккаунтовПопробовать снова',
            hint: false,
        },
    ];
    for (const c of capability_cases) {
        test(c.name, async () => {
            const page = await account_page({ bootstrap: { ok: signed_out }, auth_capabilities: c.caps });
            assert.equal(await text_of(page, '.service-line'), c.line);
            assert.equal(await page.locator('.discord-button').isEnabled(), c.discord);
            assert.equal(await page.locator('.account-submit').isEnabled(), c.submit);
            await page.locator('.account-tab', { hasText: 'Создать аккаунт' }).click();
            assert.equal(await page.locator('.account-submit').isEnabled(), c.submit);
            assert.equal(await page.locator('.discord-off').count(), c.hint ? 1 : 0);
            // A failed capabilities request shows no text of its own.
            assert.equal(await page.locator('.account-error').count(), 0);
            if (Array.isArray(c.caps)) {
                await page.locator('.service-retry').click();
                await until(page, () => document.querySelector('.service-line').textContent === 'Сервис аккаунтов доступен');
                assert.equal(await page.locator('.account-submit').isEnabled(), true);
            }
            await finish(page);
        });
    }
});

describe('Discord', () => {
    test('polls every 2 s until the profile arrives', async () => {
        const page = await account_page({
            bootstrap: { ok: signed_out },
            begin_discord_login: { ok: null },
            // The first poll is answered "not yet" only after the checks of the
            // waiting state, so that they see it however slow the machine is.
            poll_discord_login: [{ defer: true }, { ok: { id: 'd-1', name: 'Alex' } }],
        });
        await page.locator('.discord-button').click();
        await until(page, () => document.querySelector('.browser-wait') !== null);
        assert.equal(
            await text_of(page, '.browser-wait'),
            'Подтверди вход в браузереПосле Discord вернись сюда. При первом входе выбери имя в Minecraft.Отменить вход',
        );
        await page.screenshot({ path: join(suite.artifacts, 'account-discord-wait-1240x900.png') });
        // While waiting, Play and the settings are off.
        assert.equal(await page.locator('.nav-item', { hasText: 'Настройки' }).isDisabled(), true);
        await until(page, () => window.__mock.pending.poll_discord_login?.length === 1);
        await page.evaluate(() => window.__mock.settle('poll_discord_login', { ok: null }));
        await until(page, () => document.querySelector('.identity-name') !== null);
        const poll_times = await page.evaluate(() =>
            window.__mock.call_times.filter((_, i) => window.__mock.calls[i].command === 'poll_discord_login'),
        );
        assert.equal(poll_times.length, 2);
        assert.ok(poll_times[1] - poll_times[0] >= 1500, 'the second poll waited its delay');
        assert.equal(await text_of(page, '.account-notice'), 'Вход через Discord подтверждён. Привет, Alex!');
        assert.equal(await text_of(page, '.identity-state'), 'Вход подтверждён');
        assert.equal((await sent(page, 'poll_discord_login')).length, 2);
        assert.equal(await page.locator('.nav-item', { hasText: 'Настройки' }).isEnabled(), true);
        await finish(page);
    });

    test('a poll answer that arrives after the cancel changes nothing', async () => {
        const page = await account_page({
            bootstrap: { ok: signed_out },
            begin_discord_login: { ok: null },
            poll_discord_login: { defer: true },
            cancel_discord_login: { ok: null },
        });
        await page.locator('.discord-button').click();
        await until(page, () => window.__mock.pending.poll_discord_login?.length === 1);
        await page.locator('.browser-wait button').click();
        await until(page, () => document.querySelector('.discord-button') !== null);
        await page.evaluate(() => window.__mock.settle('poll_discord_login', { ok: { id: 'late', name: 'Late' } }));
        await until(page, () => window.__mock.calls.filter((c) => c.command === 'bootstrap').length === 3);
        // Longer than a poll's pause: a late answer would have shown by now.
        await page.waitForTimeout(2300);
        assert.equal(await page.locator('.identity-name').count(), 0);
        assert.equal(await page.locator('.account-notice').count(), 0);
        assert.equal(await text_of(page, '.profile-text strong'), 'Гость');
        assert.deepEqual(
            (await command_names(page)).filter((c) => c.includes('discord') || c === 'bootstrap'),
            // The start-up's two reads, then the one after the cancelled sign-in.
            ['bootstrap', 'bootstrap', 'begin_discord_login', 'poll_discord_login', 'cancel_discord_login', 'bootstrap'],
        );
        await finish(page);
    });

    test('a failed poll ends the wait with its text; a failed start never waits', async () => {
        const page = await account_page({
            bootstrap: { ok: signed_out },
            begin_discord_login: [{ error: 'Discord-вход уже запущен' }, { ok: null }],
            poll_discord_login: { error: 'Время входа истекло. Начни заново' },
        });
        await page.locator('.discord-button').click();
        await until(page, () => document.querySelector('.account-surface > .account-error') !== null);
        assert.equal(await text_of(page, '.account-surface > .account-error'), 'Discord-вход уже запущен');
        assert.equal((await sent(page, 'poll_discord_login')).length, 0);
        await page.locator('.discord-button').click();
        await until(
            page,
            () =>
                document.querySelector('.account-surface > .account-error')?.textContent ===
                'Время входа истекло. Начни заново',
        );
        assert.equal(await page.locator('.browser-wait').count(), 0);
        assert.equal(await page.locator('.discord-button').isEnabled(), true);
        await finish(page);
    });

    test('a page torn down while waiting cancels once and polls no more', async () => {
        const page = await account_page({
            bootstrap: { ok: signed_out },
            begin_discord_login: { ok: null },
            poll_discord_login: { ok: null },
            cancel_discord_login: { ok: null },
        });
        await page.locator('.discord-button').click();
        await until(page, () => window.__mock.calls.some((c) => c.command === 'poll_discord_login'));
        await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
        await until(page, () => window.__mock.calls.some((c) => c.command === 'cancel_discord_login'));
        // Longer than a poll's pause: another poll or cancel would have come by now.
        await page.waitForTimeout(2500);
        const names = await command_names(page);
        assert.equal(names.filter((c) => c === 'cancel_discord_login').length, 1);
        assert.equal(names.filter((c) => c === 'poll_discord_login').length, 1);
        assert.equal(await page.evaluate(() => window.__mock.unsubscriptions.length), 5);
        await finish(page);
    });
});

describe('signed in', () => {
    test('entering the view loads the skin; the head shows the face under the hat', async () => {
        const page = await account_page({ get_skin: { ok: skin_view } });
        await until(page, () => document.querySelector('.skin-head') !== null);
        assert.equal(await text_of(page, '.identity-state'), 'Вход подтверждён');
        assert.equal(await text_of(page, '.skin-state'), 'Собственный скин сохранён');
        assert.equal(await page.locator('#skin-variant').inputValue(), 'slim');
        assert.equal(await text_of(page, '.profile-detail code'), steve.id);
        assert.equal(await page.locator('.skin-reset').isEnabled(), true);
        assert.equal(await page.locator('.skin-apply').isDisabled(), true);
        const geometry = await page.evaluate(() => {
            const box = (e) => e.getBoundingClientRect();
            const head = document.querySelector('.skin-head');
            const [face, hat] = head.querySelectorAll('img');
            const h = box(head);
            const at = (img) => [box(img).left - h.left, box(img).top - h.top, box(img).width];
            return {
                window: [h.width, h.height],
                face: at(face),
                hat: at(hat),
                alt: face.alt,
                hat_class: hat.className,
                smoothing: getComputedStyle(face).imageRendering,
            };
        });
        assert.deepEqual(geometry, {
            window: [32, 32],
            face: [-32, -32, 256],
            hat: [-160, -32, 256],
            alt: 'Скин твоего персонажа',
            hat_class: 'skin-hat',
            smoothing: 'pixelated',
        });
        await page.locator('.skin-head').screenshot({ path: join(suite.artifacts, 'account-skin-head.png') });
        await page.screenshot({ path: join(suite.artifacts, 'account-signed-in-1240x900.png'), fullPage: true });
        await finish(page);
    });

    test('a skin of 65,537 bytes is refused unread; 65,536 is read, applied and forgotten', async () => {
        const page = await account_page({
            get_skin: { ok: { hasSkin: false, variant: null, previewDataUrl: null } },
            upload_skin: [{ error: 'Скин должен быть PNG 64×64 или 64×32' }, { ok: skin_view }],
        });
        await until(page, () => document.querySelector('.skin-state') !== null);
        assert.equal(await text_of(page, '.skin-state'), 'Используется стандартный скин');
        assert.equal(await page.locator('.skin-reset').isDisabled(), true);
        const file = page.locator('.skin-file');
        await file.setInputFiles(png_file(65537));
        await until(page, () => document.querySelector('.skin-error') !== null);
        assert.equal(await text_of(page, '.skin-error'), 'Скин больше 64 КБ.');
        assert.equal(await page.evaluate(() => window.__reads), 0);
        assert.equal(await page.locator('.skin-apply').isDisabled(), true);

        await file.setInputFiles(png_file(65536));
        await until(page, () => document.querySelector('.skin-preview') !== null);
        assert.equal(await page.evaluate(() => window.__reads), 1);
        assert.equal(await page.locator('.skin-error').count(), 0);
        assert.equal(await text_of(page, '.skin-file-name'), 'skin.png');
        assert.equal(await page.locator('.skin-preview').getAttribute('alt'), 'Выбранный PNG-скин');
        assert.equal(await page.locator('.skin-file').inputValue(), '');
        await page.locator('#skin-variant').selectOption('slim');
        await page.screenshot({ path: join(suite.artifacts, 'account-skin-chosen-1240x900.png'), fullPage: true });

        // A failed upload keeps the chosen file and shows the back end's text.
        await page.locator('.skin-apply').click();
        await until(page, () => document.querySelector('.skin-error') !== null);
        assert.equal(await text_of(page, '.skin-error'), 'Скин должен быть PNG 64×64 или 64×32');
        assert.equal(await page.locator('.skin-preview').count(), 1);
        await page.locator('.skin-apply').click();
        await until(page, () => document.querySelector('.skin-preview') === null);
        const uploads = await sent(page, 'upload_skin');
        assert.equal(uploads.length, 2);
        assert.equal(uploads[1].args.variant, 'slim');
        assert.equal(Buffer.from(uploads[1].args.image, 'base64').length, 65536);
        assert.equal(await text_of(page, '.account-notice'), 'Скин сохранён в ZOLV ID. Следующий запуск Minecraft загрузит его.');
        assert.equal(await text_of(page, '.skin-state'), 'Собственный скин сохранён');
        assert.equal(await page.locator('.skin-head').count(), 1);
        await finish(page);
    });

    test('another profile forgets the chosen file', async () => {
        const page = await account_page({
            get_skin: { ok: skin_view },
            renew_account: [{ ok: steve }, { ok: { id: 'other-id', name: 'Alex' } }],
        });
        await until(page, () => document.querySelector('.skin-head') !== null);
        await page.locator('.skin-file').setInputFiles(png_file(3000));
        await until(page, () => document.querySelector('.skin-preview') !== null);
        // The same profile confirmed again keeps the choice.
        await page.locator('.session-button').click();
        await until(page, () => document.querySelector('.account-notice') !== null);
        assert.equal(await page.locator('.skin-preview').count(), 1);
        await page.locator('.session-button').click();
        await until(page, () => document.querySelector('.identity-name')?.textContent === 'Alex');
        assert.equal(await page.locator('.skin-preview').count(), 0);
        assert.equal(await page.locator('.skin-apply').isDisabled(), true);
        // The top bar's refresh asks the account service again in this view.
        await page.locator('.refresh-button').click();
        await until(page, () => window.__mock.calls.filter((c) => c.command === 'auth_capabilities').length === 2);
        await finish(page);
    });

    test('a file named like a JPEG is refused even when it is a PNG', async () => {
        const page = await account_page({ get_skin: { ok: skin_view } });
        await page.locator('.skin-file').setInputFiles(png_file(2000, 'skin.jpg', 'image/jpeg'));
        await until(page, () => document.querySelector('.skin-error') !== null);
        assert.equal(await text_of(page, '.skin-error'), 'Выбери PNG-скин.');
        assert.equal(await page.locator('.skin-preview').count(), 0);
        await finish(page);
    });

    test('reset, session confirmation and sign-out', async () => {
        const page = await account_page({
            get_skin: { ok: skin_view },
            reset_skin: { ok: { hasSkin: false, variant: 'classic', previewDataUrl: null } },
            renew_account: [{ ok: { ...steve, name: 'Steve_Z2' } }, { error: 'Вход в ZOLV ID истёк. Войди снова' }],
            logout: [{ error: 'Сервис аккаунтов не ответил' }, { ok: null }],
        });
        await until(page, () => document.querySelector('.skin-head') !== null);
        await page.locator('.skin-reset').click();
        await until(page, () => document.querySelector('.skin-state')?.textContent === 'Используется стандартный скин');
        assert.equal(await text_of(page, '.account-notice'), 'Скин сброшен. Следующий запуск использует стандартный.');
        assert.equal(await text_of(page, '.avatar-letters'), 'ST');

        await page.locator('.session-button').click();
        await until(page, () => document.querySelector('.identity-name')?.textContent === 'Steve_Z2');
        assert.equal(await text_of(page, '.account-notice'), 'Сессия подтверждена сервером');
        await page.locator('.session-button').click();
        await until(page, () => document.querySelector('.account-surface > .account-error') !== null);
        assert.equal(await text_of(page, '.identity-state'), 'Сессия сохранена на этом ПК');

        // A failed sign-out asks the back end again for the session it holds.
        await page.locator('.logout-button').click();
        await until(
            page,
            () => document.querySelector('.account-surface > .account-error')?.textContent === 'Сервис аккаунтов не ответил',
        );
        await until(page, () => window.__mock.calls.filter((c) => c.command === 'bootstrap').length === 3);
        await until(page, () => document.querySelector('.identity-name')?.textContent === 'Steve_Z');
        await page.locator('.logout-button').click();
        await until(page, () => document.querySelector('.discord-button') !== null);
        assert.equal(await text_of(page, '.account-notice'), 'Выход из аккаунта выполнен');
        assert.equal(await text_of(page, '.profile-text strong'), 'Гость');
        await finish(page);
    });

    test('while a game runs every account and skin control is off', async () => {
        for (const profile of [steve, null]) {
            const page = await account_page({
                bootstrap: { ok: { ...bootstrap, profile, running: true } },
                get_skin: { ok: skin_view },
            });
            assert.equal(await text_of(page, '.running-hint'), 'Заверши Minecraft перед сменой аккаунта.');
            const controls = profile
                ? ['.session-button', '.logout-button', '.skin-load', '.skin-file', '#skin-variant', '.skin-apply', '.skin-reset']
                : ['.discord-button', '#account-name', '#account-password', '.account-submit'];
            for (const selector of controls) {
                assert.equal(await page.locator(selector).isDisabled(), true, selector);
            }
            // Entering the view while a game runs loads no skin.
            assert.equal((await command_names(page)).includes('get_skin'), false);
            if (profile) await page.screenshot({ path: join(suite.artifacts, 'account-running-1240x900.png') });
            await finish(page);
        }
    });

    test('the account view in one column at the smallest window', async () => {
        const page = await account_page({ get_skin: { ok: skin_view } }, { width: 900, height: 640 });
        await until(page, () => document.querySelector('.skin-head') !== null);
        const columns = await page.evaluate(
            () => getComputedStyle(document.querySelector('.account-columns')).gridTemplateColumns.split(' ').length,
        );
        assert.equal(columns, 1);
        await page.screenshot({ path: join(suite.artifacts, 'account-900x640.png'), fullPage: true });
        await finish(page);
    });
});
