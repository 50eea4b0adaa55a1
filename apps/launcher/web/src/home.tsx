// The home view: hero, launch panel, server list with the account aside, and
// the error and notice bars under the view.
import hero_url from 'gen:hero-islands-pixel.png';
import { open_account } from './account-actions';
import {
    check_for_update,
    game_failed_text,
    install_update,
    open_folder,
    refresh_catalog,
    run_play_action,
    select_server,
} from './actions';
import { release_name, two_digits } from './format';
import { ExternalMark, PixelIcon } from './icons';
import { use_revealed } from './reveal';
import { derive, type Store } from './store';
import type { Server } from './types';

function Hero() {
    return (
        <section class="hero">
            <img class="hero-art" src={hero_url} alt="" fetchpriority="high" decoding="async" />
            <div class="hero-shade" aria-hidden="true" />
            <div class="hero-copy">
                <p class="hero-kicker">
                    <span class="kicker-square" aria-hidden="true" />
                    ДОБРО ПОЖАЛОВАТЬ В ZOLVANTIA
                </p>
                <h1>
                    Механизмы.
                    <br />
                    <span class="accent">Магия. Полёт.</span>
                </h1>
                <p class="hero-text">
                    Строй, автоматизируй, поднимайся в небо.
                    <br />
                    Твой путь ведёт в Междуморье.
                </p>
                <ul class="hero-badges" aria-label="Основа техномагической сборки">
                    <li class="badge">CREATE</li>
                    <li class="badge magic">ARS NOUVEAU</li>
                    <li class="badge">AERONAUTICS</li>
                </ul>
            </div>
            <p class="hero-caption">КОНЦЕПТ МИРА / ZOLVANTIA</p>
        </section>
    );
}

function play_label(store: Store): string {
    const s = store.state;
    const d = derive(s);
    if (s.preparing) return 'Подготовка…';
    if (d.gameRunning) return 'Игра запущена';
    const server = d.selectedServer;
    if (server?.playable) return d.signedIn ? 'Играть' : 'Войти в ZOLV ID';
    if (d.selectedPrepared && s.bootstrapData?.localClient) return d.signedIn ? 'Запустить клиент' : 'Войти в ZOLV ID';
    return 'Установить сборку';
}

function LaunchPanel({ store }: { store: Store }) {
    const s = store.state;
    const d = derive(s);
    const server = d.selectedServer;
    const title = d.gameRunning
        ? 'Хорошей игры!'
        : s.launchProgress
          ? s.launchProgress.message
          : server?.playable
            ? 'Всё начинается здесь'
            : d.selectedPrepared && s.bootstrapData?.localClient
              ? 'Клиент готов к запуску'
              : 'Подготовим клиент Minecraft';
    const line = s.preparing
        ? d.progressPercent === null
            ? 'Подготовка игровых компонентов'
            : `${d.progressPercent}% · Не закрывай лаунчер`
        : server
          ? `Minecraft ${server.minecraft} · NeoForge ${server.loaderVersion} · Java 21`
          : 'Лаунчер установит игру и проверит файлы.';
    const play_enabled =
        s.startupReady &&
        server !== null &&
        s.catalogVerified &&
        !s.preparing &&
        !d.gameRunning &&
        !s.accountBusy &&
        !s.updateInstalling;
    const show_repair = server !== null && (server.playable || d.selectedPrepared);
    return (
        <section class="launch-panel" aria-label="Подготовка и запуск игры">
            <span class="launch-symbol" aria-hidden="true">
                <PixelIcon name={s.preparing ? 'download' : d.gameRunning ? 'play' : 'shield'} size={22} />
            </span>
            <div class="launch-text">
                {/* Each on one line: a title cut short shows whole when pointed at. */}
                <h2 class="launch-title" title={title}>
                    {title}
                </h2>
                <p class="launch-line" title={line}>
                    {line}
                </p>
            </div>
            <div class="launch-actions">
                {show_repair && (
                    <button
                        type="button"
                        class="icon-button repair-button"
                        title="Проверить и восстановить сборку"
                        aria-label="Проверить и восстановить сборку"
                        disabled={s.preparing || d.gameRunning || !s.catalogVerified}
                        onClick={() => void run_play_action(store, { install: true })}
                    >
                        <PixelIcon name="refresh" />
                    </button>
                )}
                <button
                    type="button"
                    class="play-button"
                    disabled={!play_enabled}
                    onClick={() => void run_play_action(store)}
                >
                    <PixelIcon name="play" size={19} />
                    <span class="play-label">{play_label(store)}</span>
                    <ExternalMark hidden class="play-arrow" />
                </button>
            </div>
            {s.preparing && (
                <div class="progress-track" aria-hidden="true">
                    {d.progressPercent === null ? (
                        <span class="progress-fill indeterminate" />
                    ) : (
                        <span class="progress-fill" style={{ width: `${d.progressPercent}%` }} />
                    )}
                </div>
            )}
        </section>
    );
}

// The launcher update notice, between the launch panel and the list.
function UpdateNotice({ store }: { store: Store }) {
    const s = store.state;
    const d = derive(s);
    const failed = s.updateError !== '';
    if (!(s.updateCheck?.available === true || failed || s.updateInstalling)) return null;
    const title = failed
        ? 'Обновление пока недоступно'
        : s.updateInstalling
          ? 'Обновляем лаунчер'
          : `Доступен лаунчер ${s.updateCheck?.version ?? ''}`;
    const text =
        [s.updateError, s.updateProgress?.message ?? '', s.updateCheck?.notes ?? ''].find((t) => t !== '') ??
        'Проверяем подписанный выпуск.';
    const progress = s.updateProgress;
    // Unlike the launch panel's, this figure is not capped.
    const percent =
        progress && progress.total > 0 ? `${Math.round((progress.completed / progress.total) * 100)}%` : null;
    return (
        <section class={failed ? 'message launcher-update error' : 'message launcher-update'} aria-label="Обновление лаунчера">
            <PixelIcon name="shield" size={18} />
            <div class="update-text">
                <h2 class="update-title">{title}</h2>
                <p class="update-line">{text}</p>
                {d.gameRunning && <p class="update-line">Закрой Minecraft, чтобы обновить лаунчер.</p>}
            </div>
            {percent !== null && <span class="update-percent">{percent}</span>}
            {failed ? (
                <button
                    type="button"
                    class="secondary-button update-button"
                    disabled={s.updateInstalling || s.updateChecking}
                    onClick={() => void check_for_update(store)}
                >
                    Повторить проверку
                </button>
            ) : (
                !s.updateInstalling && (
                    <button
                        type="button"
                        class="secondary-button update-button"
                        disabled={s.updateChecking || s.preparing || s.accountBusy || d.gameRunning}
                        onClick={() => void install_update(store)}
                    >
                        Обновить и перезапустить
                    </button>
                )
            )}
        </section>
    );
}

function ServerCard({ store, server }: { store: Store; server: Server }) {
    const s = store.state;
    const d = derive(s);
    const selected = server.id === s.selectedServerId;
    const state_text = server.playable
        ? 'Игровой сервер'
        : selected && d.selectedPrepared
          ? 'Установлена'
          : 'Доступна установка';
    return (
        <button
            type="button"
            class={selected ? 'server-card selected' : 'server-card'}
            aria-pressed={selected}
            disabled={s.preparing || d.gameRunning}
            onClick={() => select_server(store, server.id)}
        >
            <span class="card-art">
                <img src={hero_url} alt="" decoding="async" />
                <span class="card-tag">{server.tag}</span>
                <span class="card-mark">
                    <PixelIcon name={selected ? 'check' : 'world'} size={14} />
                </span>
            </span>
            <span class="card-body">
                <h3 class="card-name">{server.name}</h3>
                <span class="card-state">{state_text}</span>
                <span class="card-description">{server.description}</span>
                <span class="card-meta">
                    <span>{server.minecraft}</span>
                    <span>NeoForge</span>
                    <span class="card-choose">
                        {selected ? 'Выбран' : 'Выбрать'}
                        <PixelIcon name="arrow" size={13} />
                    </span>
                </span>
            </span>
        </button>
    );
}

function EmptyState({ store }: { store: Store }) {
    const loading = store.state.catalogLoading;
    return (
        <div class="empty-state">
            <PixelIcon name="world" size={30} />
            <h3>{loading ? 'Ищем твои миры…' : 'Сборка пока недоступна'}</h3>
            <p>{loading ? 'Получаем текущий релиз сборки.' : 'Проверь соединение и обнови список.'}</p>
            <button
                type="button"
                class="secondary-button"
                disabled={loading}
                onClick={() => void refresh_catalog(store)}
            >
                Обновить список
            </button>
        </div>
    );
}

function PackStory({ store }: { store: Store }) {
    const s = store.state;
    const d = derive(s);
    const profile = s.bootstrapData?.profile ?? null;
    const text = profile
        ? s.verifiedSession
            ? 'Вход подтверждён сервисом аккаунтов.'
            : 'Сессия сохранена. Подтверди её на экране аккаунта.'
        : 'Войди через Discord или по паролю.';
    return (
        <aside class="pack-story" aria-label="Твой аккаунт и сборка">
            <p class="kicker">ZOLVANTIA ID</p>
            <h3 class="story-name">{profile ? profile.name : 'Твоё имя в мире.'}</h3>
            <p class="story-text">{text}</p>
            <button type="button" class="secondary-button story-account" onClick={() => open_account(store)}>
                <PixelIcon name="user" size={18} />
                {profile ? 'Открыть аккаунт' : 'Войти в аккаунт'}
            </button>
            <p class="release-line">
                Доступный релиз: {d.selectedServer ? release_name(d.selectedServer.releaseId) : 'Проверяем…'}
            </p>
            <p class="story-text">Сейчас: одиночная игра. Сервер готовится.</p>
            <div class="story-links">
                <button
                    type="button"
                    class="text-button"
                    disabled={!d.selectedPrepared}
                    onClick={() => void open_folder(store, false)}
                >
                    Папка сборки <ExternalMark />
                </button>
                <button
                    type="button"
                    class="text-button"
                    disabled={!d.selectedPrepared}
                    onClick={() => void open_folder(store, true)}
                >
                    Логи игры <ExternalMark />
                </button>
            </div>
        </aside>
    );
}

function ServerSection({ store }: { store: Store }) {
    const s = store.state;
    const status = s.catalogVerified
        ? 'Подпись подтверждена'
        : s.catalogOffline
          ? 'Режим подготовки'
          : s.catalogLoading
            ? 'Получаем список'
            : 'Нет соединения';
    return (
        <section class="servers" aria-label="Твоя сборка Minecraft">
            <div class="servers-head">
                <div class="servers-title">
                    <h2 class="section-heading">
                        Твоя сборка <span class="server-count">{two_digits(s.serverList.length)}</span>
                    </h2>
                    <p class="section-text">
                        {s.catalogOffline
                            ? 'Серверы готовятся к первым игрокам.'
                            : 'Устанавливай, проверяй и запускай Minecraft.'}
                    </p>
                </div>
                <p class={s.catalogVerified ? 'list-status verified' : 'list-status'}>
                    <PixelIcon name={s.catalogVerified ? 'shield' : 'world'} size={15} />
                    {status}
                </p>
            </div>
            <div class="server-grid">
                <div class="server-list">
                    {s.serverList.length === 0 ? (
                        <EmptyState store={store} />
                    ) : (
                        s.serverList.map((server) => <ServerCard key={server.id} store={store} server={server} />)
                    )}
                </div>
                <PackStory store={store} />
            </div>
        </section>
    );
}

export function HomeView({ store }: { store: Store }) {
    return (
        <div class="home-view">
            <Hero />
            <LaunchPanel store={store} />
            <UpdateNotice store={store} />
            <ServerSection store={store} />
        </div>
    );
}

export function MessageBars({ store }: { store: Store }) {
    const s = store.state;
    const error_ref = use_revealed<HTMLDivElement>(s.errorText, s.view === 'play');
    const notice_ref = use_revealed<HTMLDivElement>(s.noticeText, s.view === 'play');
    const show_error = s.errorText !== '' && s.view !== 'account';
    if (s.view === 'account') return null;
    return (
        <>
            {show_error && (
                <div class="message error" role="alert" ref={error_ref}>
                    <PixelIcon name="help" size={18} />
                    <p class="message-text">{s.errorText}</p>
                    {s.retryInstall !== null && (
                        <button
                            type="button"
                            class="secondary-button"
                            disabled={s.preparing || s.accountBusy}
                            onClick={() => void run_play_action(store, { install: s.retryInstall === true, retry: true })}
                        >
                            {s.retryInstall ? 'Повторить установку' : 'Повторить запуск'}
                        </button>
                    )}
                    {s.errorText.includes('Вход в ZOLV ID истёк') && (
                        <button type="button" class="secondary-button" onClick={() => open_account(store)}>
                            Войти заново
                        </button>
                    )}
                    <button
                        type="button"
                        class="icon-button message-close"
                        aria-label="Закрыть сообщение"
                        onClick={() => store.set({ errorText: '' })}
                    >
                        <PixelIcon name="close" size={16} />
                    </button>
                </div>
            )}
            {s.noticeText !== '' &&
                // The one notice that tells of a failure, the game's failed end,
                // reads as one; the error bar keeps its own text beside it.
                (s.noticeText === game_failed_text ? (
                    <div class="message error game-failed" role="alert" ref={notice_ref}>
                        <PixelIcon name="help" size={18} />
                        <p class="message-text">{s.noticeText}</p>
                    </div>
                ) : (
                    <div class="message success" role="status" ref={notice_ref}>
                        <PixelIcon name="check" size={18} />
                        <p class="message-text">{s.noticeText}</p>
                    </div>
                ))}
        </>
    );
}
