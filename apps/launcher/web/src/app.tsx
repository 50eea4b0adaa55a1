// The root component: owns the page state, runs start-up and tear-down, and
// draws the frame around the current view and the dialog.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { open_account } from './account-actions';
import { open_settings, refresh_capabilities, refresh_catalog, start_up, tear_down } from './actions';
import { AccountView } from './account';
import { PageDialog } from './dialog';
import { HomeView, MessageBars } from './home';
import { ExternalMark, PixelIcon } from './icons';
import { derive, Store } from './store';

export function App() {
    const store = useMemo(() => new Store(), []);
    const [, redraw] = useState(0);
    // Started as soon as the root is mounted, not after the browser's next
    // frame: the first frame waits for what the start-up brings.
    useLayoutEffect(() => {
        const unsubscribe = store.subscribe(() => redraw((n) => n + 1));
        void start_up(store);
        return () => {
            unsubscribe();
            tear_down(store);
        };
    }, [store]);

    const s = store.state;
    const d = derive(s);

    // Each view opens at its top, whatever the last one was scrolled to. Runs
    // before the paint, and before the error bar is brought into view.
    const shown_view = useRef(s.view);
    useLayoutEffect(() => {
        if (shown_view.current === s.view) return;
        shown_view.current = s.view;
        window.scrollTo(0, 0);
    }, [s.view]);
    // The page's ground shows with its first whole frame, not before it.
    useLayoutEffect(() => {
        if (store.shown) document.documentElement.classList.add('shown');
    }, [store.shown]);
    if (!store.shown) return null;

    const profile = s.bootstrapData?.profile ?? null;
    const refresh_disabled = s.catalogLoading || s.preparing || d.gameRunning;

    return (
        <div class="app-shell">
            <aside class="sidebar">
                <div class="sidebar-inner">
                    <a
                        class="brand"
                        href="#play"
                        aria-label="ZOLVANTIA — главная"
                        onClick={() => store.set({ view: 'play' })}
                    >
                        <span class="brand-mark" aria-hidden="true">
                            <i />
                            <i />
                            <i />
                            <i />
                        </span>
                        <span class="brand-text">
                            <span class="brand-word">
                                ZOLV<span class="brand-tail">ANTIA</span>
                            </span>
                            <span class="brand-tagline">ТВОЙ МИР. ТВОИ ПРАВИЛА.</span>
                        </span>
                    </a>
                    <nav class="nav" aria-label="Основное меню">
                        <p class="nav-heading">ПРОСТРАНСТВО</p>
                        <button
                            type="button"
                            class={s.view === 'play' ? 'nav-item active' : 'nav-item'}
                            aria-current={s.view === 'play' ? 'page' : undefined}
                            onClick={() => store.set({ dialogKind: null, view: 'play', errorText: '', noticeText: '' })}
                        >
                            <PixelIcon name="world" />
                            <span>Играть</span>
                            <span class="nav-dot" aria-hidden="true" />
                        </button>
                        <button
                            type="button"
                            class={s.view === 'account' ? 'nav-item active' : 'nav-item'}
                            aria-current={s.view === 'account' ? 'page' : undefined}
                            onClick={() => open_account(store)}
                        >
                            <PixelIcon name="user" />
                            <span>Аккаунт</span>
                        </button>
                        <button
                            type="button"
                            class="nav-item"
                            disabled={s.preparing || s.accountBusy}
                            onClick={() => void open_settings(store)}
                        >
                            <PixelIcon name="settings" />
                            <span>Настройки</span>
                        </button>
                    </nav>
                    <div class="sidebar-bottom">
                        <div class="torch-card">
                            <span class="torch-tile" aria-hidden="true" />
                            <p>
                                <span>Мир начинается</span>
                                <span>с одного шага.</span>
                            </p>
                            <small>MINECRAFT JAVA EDITION</small>
                        </div>
                        <button type="button" class="help-button" onClick={() => store.set({ dialogKind: 'help' })}>
                            <PixelIcon name="help" size={18} />
                            <span>Помощь</span>
                            <PixelIcon name="arrow" size={15} />
                        </button>
                        <button type="button" class="profile-button" onClick={() => open_account(store)}>
                            <span class="avatar">
                                <PixelIcon name="user" size={18} />
                            </span>
                            <span class="profile-text">
                                <strong>{profile ? profile.name : 'Гость'}</strong>
                                {/* The arrow stays with the last word when the line wraps. */}
                                <small>
                                    {profile ? 'Аккаунт ' : 'Войти в '}
                                    <span class="keep-together">
                                        {profile ? 'ZOLVANTIA' : 'аккаунт'} <ExternalMark hidden class="profile-arrow" />
                                    </span>
                                </small>
                            </span>
                        </button>
                        <p class="version-line">
                            <span>ZOLVANTIA</span>
                            <span>v{s.bootstrapData ? s.bootstrapData.version : '0.1.0'} · ALPHA</span>
                        </p>
                    </div>
                </div>
            </aside>
            <main class="main-column" id="play">
                <header class="topbar">
                    <p class="breadcrumb">
                        <span>ZOLVANTIA</span>
                        <span class="separator" aria-hidden="true">
                            /
                        </span>
                        <strong>{s.view === 'account' ? 'Аккаунт' : 'Играть'}</strong>
                    </p>
                    <div class="topbar-actions">
                        <p class="channel">
                            <span class="channel-dot" aria-hidden="true" />
                            {s.bootstrapData?.development === true ? 'Подготовка проекта' : 'Основной канал'}
                        </p>
                        <button
                            type="button"
                            class="icon-button refresh-button"
                            title="Обновить данные"
                            aria-label="Обновить данные"
                            disabled={refresh_disabled}
                            onClick={() =>
                                void (s.view === 'account' ? refresh_capabilities(store) : refresh_catalog(store))
                            }
                        >
                            <PixelIcon name="refresh" size={18} />
                        </button>
                    </div>
                </header>
                <div class="content">
                    {s.view === 'account' ? <AccountView store={store} /> : <HomeView store={store} />}
                    <MessageBars store={store} />
                    <footer class="footer">
                        <span>Меньше настроек. Больше приключений.</span>
                        <span class="footer-safe">
                            <PixelIcon name="shield" size={13} />
                            Твои сохранения остаются с тобой.
                        </span>
                    </footer>
                </div>
            </main>
            <PageDialog store={store} />
        </div>
    );
}
