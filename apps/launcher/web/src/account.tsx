// The account view: sign-in and registration, the Discord wait, the signed-in
// card and the skin panel. `AccountPage` keeps only the form's own values; the
// root's operations do the work and keep their results in the page state.
import { useEffect, useState } from 'preact/hooks';
import type { TargetedEvent } from 'preact';
import {
    cancel_discord_sign_in,
    confirm_session,
    create_account,
    load_skin,
    restore_default_skin,
    save_skin,
    sign_in,
    sign_out,
    start_discord_sign_in,
} from './account-actions';
import { refresh_capabilities } from './actions';
import { PageError } from './bridge';
import { ExternalMark, PixelIcon } from './icons';
import { use_revealed } from './reveal';
import { derive, type Store } from './store';
import type { Capabilities, Profile, SkinView } from './types';

// The back end checks the picture itself; the page only bounds what it reads.
export const skin_max_bytes = 65536;
const png_prefix = 'data:image/png;base64,';

export interface AccountProps {
    profile: Profile | null;
    capabilities: Capabilities | null;
    loading: boolean;
    busy: boolean;
    running: boolean;
    skin: SkinView | null;
    skinLoading: boolean;
    skinError: string;
    waitingForBrowser: boolean;
    verifiedSession: boolean;
    error: string;
    notice: string;
    onLoadSkin: () => void;
    onUploadSkin: (image: string, variant: string) => Promise<boolean>;
    onResetSkin: () => void;
    onLogin: (username: string, password: string) => Promise<boolean>;
    onRegister: (username: string, password: string, confirmation: string) => Promise<Profile | null>;
    onDiscord: () => void;
    onCancel: () => void;
    onLogout: () => void;
    onVerify: () => void;
    onRetry: () => void;
}

export function AccountView({ store }: { store: Store }) {
    const s = store.state;
    const d = derive(s);
    return (
        <AccountPage
            profile={s.bootstrapData?.profile ?? null}
            capabilities={s.capabilities}
            loading={s.capabilitiesLoading}
            busy={s.accountBusy}
            running={d.gameRunning}
            skin={s.skin}
            skinLoading={s.skinLoading}
            skinError={s.skinError}
            waitingForBrowser={s.waitingForBrowser}
            verifiedSession={s.verifiedSession}
            error={s.errorText}
            notice={s.noticeText}
            onLoadSkin={() => void load_skin(store)}
            onUploadSkin={(image, variant) => save_skin(store, image, variant)}
            onResetSkin={() => void restore_default_skin(store)}
            onLogin={(username, password) => sign_in(store, username, password)}
            onRegister={(username, password, confirmation) =>
                create_account(store, username, password, confirmation)
            }
            onDiscord={() => void start_discord_sign_in(store)}
            onCancel={() => void cancel_discord_sign_in(store)}
            onLogout={() => void sign_out(store)}
            onVerify={() => void confirm_session(store)}
            onRetry={() => void refresh_capabilities(store)}
        />
    );
}

function read_data_url(file: File): Promise<string> {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () =>
            typeof reader.result === 'string'
                ? resolve(reader.result)
                : reject(new PageError('Не удалось прочитать PNG.'));
        reader.onerror = () => reject(new PageError('Не удалось прочитать PNG.'));
        reader.readAsDataURL(file);
    });
}

// The face of a 64-pixel-wide skin, four times enlarged, with the hat layer over it.
export function SkinHead({ url }: { url: string }) {
    return (
        <span class="skin-head">
            <img src={url} alt="Скин твоего персонажа" />
            <img class="skin-hat" src={url} alt="" />
        </span>
    );
}

function DiscordLogo() {
    return (
        <svg class="discord-logo" width="22" height="22" viewBox="0 0 16 16" shape-rendering="crispEdges" aria-hidden="true">
            <path
                fill="currentColor"
                d="M3 3h3v1h4V3h3v1h1v2h1v6h-2v1h-2v-1H5v1H3v-1H1V6h1V4h1zM5 7v2h2V7zm4 0v2h2V7z"
            />
        </svg>
    );
}

export function AccountPage(props: AccountProps) {
    const [mode, set_mode] = useState<'login' | 'register'>('login');
    const [username, set_username] = useState('');
    const [password, set_password] = useState('');
    const [confirmation, set_confirmation] = useState('');
    const [form_error, set_form_error] = useState('');
    const [skin_base64, set_skin_base64] = useState('');
    const [skin_preview_url, set_skin_preview_url] = useState('');
    const [skin_file_name, set_skin_file_name] = useState('');
    const [skin_file_error, set_skin_file_error] = useState('');
    const [skin_variant, set_skin_variant] = useState('classic');

    const forget_file = () => {
        set_skin_base64('');
        set_skin_preview_url('');
        set_skin_file_name('');
        set_skin_file_error('');
    };

    // Another profile: a file chosen for the previous one is forgotten.
    const profile_id = props.profile?.id ?? '';
    const [last_profile_id, set_last_profile_id] = useState(profile_id);
    if (profile_id !== last_profile_id) {
        set_last_profile_id(profile_id);
        forget_file();
    }

    const reply_variant = props.skin?.variant ?? null;
    useEffect(() => {
        if (skin_base64 === '' && reply_variant) set_skin_variant(reply_variant);
    }, [skin_base64, reply_variant]);

    const choose_tab = (next: 'login' | 'register') => {
        set_mode(next);
        set_password('');
        set_confirmation('');
        set_form_error('');
    };

    const submit = async (event: TargetedEvent<HTMLFormElement, Event>) => {
        event.preventDefault();
        set_form_error('');
        const sent_password = password;
        const sent_confirmation = confirmation;
        set_password('');
        set_confirmation('');
        if (mode === 'register') {
            if (sent_password !== sent_confirmation) {
                set_form_error('Пароли не совпадают');
                return;
            }
            const created = await props.onRegister(username.trim(), sent_password, sent_confirmation);
            if (created) {
                set_username(created.name);
                choose_tab('login');
            }
        } else {
            await props.onLogin(username.trim(), sent_password);
        }
    };

    const choose_file = async (event: TargetedEvent<HTMLInputElement, Event>) => {
        const input = event.currentTarget;
        const file = input.files?.[0] ?? null;
        // Choosing the same file again is a new choice.
        input.value = '';
        set_skin_file_error('');
        if (!file) return;
        forget_file();
        if (file.size > skin_max_bytes) {
            set_skin_file_error('Скин больше 64 КБ.');
            return;
        }
        try {
            const url = await read_data_url(file);
            if (!url.startsWith(png_prefix)) throw new PageError('Выбери PNG-скин.');
            set_skin_base64(url.slice(png_prefix.length));
            set_skin_preview_url(url);
            set_skin_file_name(file.name);
        } catch (failure) {
            const message = failure instanceof Error ? failure.message : '';
            set_skin_file_error(message !== '' ? message : 'Не удалось прочитать скин.');
        }
    };

    const upload = async () => {
        if (await props.onUploadSkin(skin_base64, skin_variant)) forget_file();
    };

    // The answer to an account or skin action, which the surface puts under the
    // skin panel, is brought into view.
    const error_ref = use_revealed<HTMLParagraphElement>(props.error, true);
    const notice_ref = use_revealed<HTMLParagraphElement>(props.notice, true);

    const locked = props.busy || props.running;
    const caps = props.capabilities;
    const profile = props.profile;

    const sign_in_block = (
        <div class="sign-in">
            <div class="account-tabs" role="tablist" aria-label="Вход или регистрация">
                {(
                    [
                        ['login', 'Войти'],
                        ['register', 'Создать аккаунт'],
                    ] as const
                ).map(([value, label]) => (
                    <button
                        key={value}
                        type="button"
                        role="tab"
                        class={mode === value ? 'account-tab selected' : 'account-tab'}
                        aria-selected={mode === value}
                        disabled={props.busy}
                        onClick={() => choose_tab(value)}
                    >
                        {label}
                    </button>
                ))}
            </div>
            <h2 class="account-heading">{mode === 'login' ? 'С возвращением.' : 'Начни свой путь.'}</h2>
            {props.waitingForBrowser ? (
                <div class="browser-wait" role="status">
                    <PixelIcon name="world" size={28} />
                    <p class="browser-wait-title">Подтверди вход в браузере</p>
                    <p class="browser-wait-text">
                        После Discord вернись сюда. При первом входе выбери имя в Minecraft.
                    </p>
                    <button type="button" class="secondary-button" onClick={props.onCancel}>
                        Отменить вход
                    </button>
                </div>
            ) : (
                <>
                    <button
                        type="button"
                        class="discord-button"
                        disabled={props.busy || props.running || props.loading || caps?.discordEnabled !== true}
                        onClick={props.onDiscord}
                    >
                        <DiscordLogo />
                        <span>{props.busy ? 'Подключаемся…' : 'Войти через Discord'}</span>
                        <ExternalMark hidden />
                    </button>
                    <p class="account-divider">
                        <span>или по паролю</span>
                    </p>
                    <form class="account-form" onSubmit={(event) => void submit(event)}>
                        <label for="account-name">Имя в Minecraft</label>
                        <input
                            id="account-name"
                            name="username"
                            autocomplete="username"
                            placeholder="Например, ZolvPlayer"
                            required
                            minLength={3}
                            maxLength={16}
                            pattern="[A-Za-z0-9_]{3,16}"
                            value={username}
                            disabled={locked}
                            onInput={(event) => set_username(event.currentTarget.value)}
                        />
                        {mode === 'register' && (
                            <p class="account-hint">3–16 латинских букв, цифр или _. Имя закрепляется за профилем.</p>
                        )}
                        <label for="account-password">Пароль</label>
                        <input
                            id="account-password"
                            type="password"
                            name="password"
                            required
                            minLength={mode === 'register' ? 12 : 1}
                            maxLength={256}
                            autocomplete={mode === 'register' ? 'new-password' : 'current-password'}
                            placeholder={mode === 'register' ? 'Не меньше 12 символов' : 'Пароль аккаунта'}
                            value={password}
                            disabled={locked}
                            onInput={(event) => set_password(event.currentTarget.value)}
                        />
                        {mode === 'register' && (
                            <>
                                <label for="account-confirmation">Повтори пароль</label>
                                <input
                                    id="account-confirmation"
                                    type="password"
                                    name="confirmation"
                                    autocomplete="new-password"
                                    required
                                    minLength={12}
                                    maxLength={256}
                                    value={confirmation}
                                    disabled={locked}
                                    onInput={(event) => set_confirmation(event.currentTarget.value)}
                                />
                            </>
                        )}
                        {form_error !== '' && <p class="account-error">{form_error}</p>}
                        <button
                            type="submit"
                            class="play-button account-submit"
                            disabled={locked || props.loading || caps?.passwordRegistration !== true}
                        >
                            <span>
                                {props.busy
                                    ? 'Подождём подтверждения…'
                                    : mode === 'register'
                                      ? 'Создать аккаунт'
                                      : 'Войти в ZOLV ID'}
                            </span>
                            <PixelIcon name="arrow" size={18} />
                        </button>
                    </form>
                </>
            )}
        </div>
    );

    const signed_in_card = profile && (
        <div class="signed-in">
            <div class="identity-card">
                <span class="avatar identity-avatar">
                    {props.skin?.previewDataUrl ? (
                        <SkinHead url={props.skin.previewDataUrl} />
                    ) : (
                        <span class="avatar-letters">{profile.name.slice(0, 2).toUpperCase()}</span>
                    )}
                </span>
                <div>
                    <h2 class="identity-name">{profile.name}</h2>
                    <p class="identity-state">
                        {props.verifiedSession ? 'Вход подтверждён' : 'Сессия сохранена на этом ПК'}
                    </p>
                </div>
            </div>
            <p class="profile-detail">
                <span>Игровой профиль</span>
                <code>{profile.id}</code>
            </p>
            <p class="account-text">
                Minecraft запускается с этим именем и постоянным ZOLV ID. Перед каждым запуском сервис подтверждает
                сессию. Ник сам по себе не даёт доступ к аккаунту.
            </p>
            <div class="account-actions">
                <button type="button" class="secondary-button session-button" disabled={locked} onClick={props.onVerify}>
                    <PixelIcon name="shield" size={18} />
                    {props.busy ? 'Проверяем…' : 'Подтвердить сессию'}
                </button>
                <button type="button" class="secondary-button logout-button" disabled={locked} onClick={props.onLogout}>
                    Выйти из аккаунта
                </button>
            </div>
            <p class="account-hint">При выходе сервис отзовёт игровые сессии этого профиля на всех устройствах.</p>
            <section class="skin-panel" aria-label="Скин ZOLV ID">
                <div class="skin-panel-head">
                    <h3>Твой скин.</h3>
                    <button type="button" class="text-button skin-load" disabled={locked} onClick={props.onLoadSkin}>
                        {props.skinLoading ? 'Загружаем…' : 'Проверить скин'}
                    </button>
                </div>
                <p class="account-hint">
                    PNG 64×64, до 64 КБ. Старые скины 64×32 — с классическими руками. Скин связан с твоим ZOLV ID.
                </p>
                {props.skin && (
                    <p class="skin-state">
                        {props.skin.hasSkin ? 'Собственный скин сохранён' : 'Используется стандартный скин'}
                    </p>
                )}
                <label class={locked ? 'secondary-button file-button disabled' : 'secondary-button file-button'}>
                    Выбрать PNG
                    <input
                        type="file"
                        class="skin-file"
                        accept=".png,image/png"
                        disabled={locked}
                        onChange={(event) => void choose_file(event)}
                    />
                </label>
                {skin_preview_url !== '' && (
                    <div class="skin-choice">
                        <img class="skin-preview" src={skin_preview_url} alt="Выбранный PNG-скин" />
                        <span class="skin-file-name">{skin_file_name}</span>
                    </div>
                )}
                <label for="skin-variant">Тип рук</label>
                <select
                    id="skin-variant"
                    value={skin_variant}
                    disabled={locked}
                    onChange={(event) => set_skin_variant(event.currentTarget.value)}
                >
                    <option value="classic">Классические</option>
                    <option value="slim">Тонкие</option>
                </select>
                <div class="account-actions">
                    <button
                        type="button"
                        class="secondary-button skin-apply"
                        disabled={skin_base64 === '' || locked}
                        onClick={() => void upload()}
                    >
                        Применить скин
                    </button>
                    <button
                        type="button"
                        class="secondary-button skin-reset"
                        disabled={props.skin?.hasSkin !== true || locked}
                        onClick={props.onResetSkin}
                    >
                        Вернуть стандартный
                    </button>
                </div>
                {(skin_file_error !== '' || props.skinError !== '') && (
                    <p class="account-error skin-error">{skin_file_error !== '' ? skin_file_error : props.skinError}</p>
                )}
            </section>
        </div>
    );

    const service_line = props.loading
        ? 'Проверяем сервис аккаунтов'
        : caps
          ? 'Сервис аккаунтов доступен'
          : 'Нет связи с сервисом аккаунтов';
    return (
        <section class="account-page" aria-label="Аккаунт ZOLVANTIA">
            <header class="account-head">
                <p class="kicker">ZOLV ID</p>
                <h1>Твой аккаунт.</h1>
                <p class="lead">Сохрани своё имя. Входи на серверы с одним игровым профилем.</p>
            </header>
            <div class="account-columns">
                <div class="account-surface">
                    {profile ? signed_in_card : sign_in_block}
                    {props.error !== '' && (
                        <p class="account-error" role="alert" ref={error_ref}>
                            {props.error}
                        </p>
                    )}
                    {props.notice !== '' && (
                        <p class="account-notice" role="status" ref={notice_ref}>
                            {props.notice}
                        </p>
                    )}
                    {props.running && <p class="account-hint running-hint">Заверши Minecraft перед сменой аккаунта.</p>}
                </div>
                <aside class="account-guide">
                    <p class="service-line">
                        <span class={caps ? 'service-dot up' : 'service-dot'} aria-hidden="true" />
                        <span>{service_line}</span>
                        {!caps && !props.loading && (
                            <button type="button" class="text-button service-retry" onClick={props.onRetry}>
                                Попробовать снова
                            </button>
                        )}
                    </p>
                    <h2>Твоё имя — твоё.</h2>
                    <p class="account-text">
                        Игровой профиль выдаёт сервер после входа. Одного никнейма недостаточно, чтобы войти под чужим
                        именем.
                    </p>
                    <ul class="guide-points">
                        <li>
                            <PixelIcon name="shield" />
                            <div>
                                <strong>Сессия на этом ПК</strong>
                                <p>Лаунчер сохраняет сессию в системном хранилище. Пароль в файлы не записывается.</p>
                            </div>
                        </li>
                        <li>
                            <PixelIcon name="world" />
                            <div>
                                <strong>Вход через браузер</strong>
                                <p>
                                    Разрешение Discord подтверждаешь на сайте Discord. При первом входе создаётся
                                    отдельный игровой аккаунт.
                                </p>
                            </div>
                        </li>
                        <li>
                            <PixelIcon name="home" />
                            <div>
                                <strong>Миры остаются с тобой</strong>
                                <p>
                                    Создание аккаунта не меняет твои сохранения и текущего персонажа в одиночной игре.
                                </p>
                            </div>
                        </li>
                    </ul>
                    {caps && caps.discordEnabled === false && (
                        <p class="account-hint discord-off">
                            Discord пока не подключён. Вход и регистрация по паролю доступны.
                        </p>
                    )}
                </aside>
            </div>
        </section>
    );
}
