// The root component's account and skin operations. Each keeps its result in
// the page state; the account view only draws it. Failures are shown as the
// back end sent them.
import { error_text_of, in_host, invoke } from './bridge';
import { derive, type Store } from './store';
import type { Bootstrap, Profile, SkinView } from './types';

const discord_poll_ms = 2000;

// Edits the held start-up reply in place; skipped while there is none.
function set_profile(store: Store, profile: Profile | null): void {
    const held = store.state.bootstrapData;
    if (held) held.profile = profile;
}

export function open_account(store: Store): void {
    store.set({ view: 'account', dialogKind: null, errorText: '', noticeText: '' });
    // Once the view is on the screen; the flags are read again then.
    setTimeout(() => {
        const s = store.state;
        const d = derive(s);
        if (store.torn_down || s.view !== 'account') return;
        if (d.signedIn && !d.gameRunning && !s.accountBusy && !s.preparing) void load_skin(store);
    }, 0);
}

export async function load_skin(store: Store): Promise<void> {
    const s = store.state;
    if (s.skinLoading || !derive(s).signedIn) return;
    store.set({ skinLoading: true, accountBusy: true, skinError: '' });
    try {
        const skin = await invoke<SkinView>('get_skin');
        store.set({ skin, verifiedSession: true });
    } catch (failure) {
        store.set({ skinError: error_text_of(failure) });
    } finally {
        store.set({ skinLoading: false, accountBusy: false });
    }
}

// True when the skin was stored; on failure the panel keeps the chosen file.
export async function save_skin(store: Store, image: string, variant: string): Promise<boolean> {
    store.set({ accountBusy: true, skinError: '', noticeText: '' });
    try {
        const skin = await invoke<SkinView>('upload_skin', { image, variant });
        store.set({
            skin,
            verifiedSession: true,
            noticeText: 'Скин сохранён в ZOLV ID. Следующий запуск Minecraft загрузит его.',
        });
        return true;
    } catch (failure) {
        store.set({ skinError: error_text_of(failure) });
        return false;
    } finally {
        store.set({ accountBusy: false });
    }
}

export async function restore_default_skin(store: Store): Promise<void> {
    store.set({ accountBusy: true, skinError: '', noticeText: '' });
    try {
        const skin = await invoke<SkinView>('reset_skin');
        store.set({ skin, noticeText: 'Скин сброшен. Следующий запуск использует стандартный.' });
    } catch (failure) {
        store.set({ skinError: error_text_of(failure) });
    } finally {
        store.set({ accountBusy: false });
    }
}

export async function sign_in(store: Store, username: string, password: string): Promise<boolean> {
    store.set({ accountBusy: true, errorText: '', noticeText: '' });
    try {
        const profile = await invoke<Profile>('login', { username: username.trim(), password });
        set_profile(store, profile);
        store.set({
            skin: null,
            skinError: '',
            verifiedSession: true,
            noticeText: `С возвращением, ${profile.name}`,
        });
        return true;
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
        return false;
    } finally {
        store.set({ accountBusy: false });
    }
}

// The new account's profile, or null on failure. The player stays signed out.
export async function create_account(
    store: Store,
    username: string,
    password: string,
    confirmation: string,
): Promise<Profile | null> {
    store.set({ accountBusy: true, errorText: '', noticeText: '' });
    try {
        const profile = await invoke<Profile>('register_account', {
            username: username.trim(),
            password,
            confirmation,
        });
        store.set({ noticeText: `Аккаунт ${profile.name} создан. Теперь войди по паролю.` });
        return profile;
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
        return null;
    } finally {
        store.set({ accountBusy: false });
    }
}

export async function confirm_session(store: Store): Promise<void> {
    store.set({ accountBusy: true, errorText: '', noticeText: '' });
    try {
        const profile = await invoke<Profile>('renew_account');
        set_profile(store, profile);
        store.set({ verifiedSession: true, noticeText: 'Сессия подтверждена сервером' });
    } catch (failure) {
        store.set({ errorText: error_text_of(failure), verifiedSession: false });
    } finally {
        store.set({ accountBusy: false });
    }
}

// Takes the back end's view of the session again; a failure leaves what is shown.
async function reload_bootstrap(store: Store): Promise<void> {
    try {
        const reply = await invoke<Bootstrap>('bootstrap');
        if (!store.torn_down) store.set({ bootstrapData: reply });
    } catch {
        // The shown profile stays as it was.
    }
}

export async function sign_out(store: Store): Promise<void> {
    store.set({ accountBusy: true, errorText: '' });
    try {
        await invoke('logout');
        set_profile(store, null);
        store.set({ skin: null, skinError: '', verifiedSession: false, noticeText: 'Выход из аккаунта выполнен' });
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
        await reload_bootstrap(store);
    } finally {
        store.set({ accountBusy: false });
    }
}

export async function start_discord_sign_in(store: Store): Promise<void> {
    store.set({ accountBusy: true, errorText: '', noticeText: '' });
    try {
        await invoke('begin_discord_login');
    } catch (failure) {
        store.set({ errorText: error_text_of(failure), accountBusy: false });
        return;
    }
    if (store.torn_down) {
        // The page went away while the sign-in started: nobody will wait for it.
        if (in_host) void invoke('cancel_discord_login').catch(() => {});
        return;
    }
    const generation = store.state.discordGeneration + 1;
    store.set({ waitingForBrowser: true, discordGeneration: generation });
    void poll_discord_sign_in(store, generation);
}

// One poll of the wait numbered `generation`; an answer for an older wait is dropped.
async function poll_discord_sign_in(store: Store, generation: number): Promise<void> {
    const current = () => generation === store.state.discordGeneration && !store.torn_down;
    if (!current()) return;
    store.state.discordPollTimer = null;
    let profile: Profile | null;
    try {
        profile = await invoke<Profile | null>('poll_discord_login');
    } catch (failure) {
        if (!current()) return;
        store.set({ waitingForBrowser: false, accountBusy: false, errorText: error_text_of(failure) });
        return;
    }
    if (!current()) return;
    if (profile === null || profile === undefined) {
        store.set({ discordPollTimer: setTimeout(() => void poll_discord_sign_in(store, generation), discord_poll_ms) });
        return;
    }
    set_profile(store, profile);
    store.set({
        verifiedSession: true,
        waitingForBrowser: false,
        accountBusy: false,
        noticeText: `Вход через Discord подтверждён. Привет, ${profile.name}!`,
    });
}

export async function cancel_discord_sign_in(store: Store): Promise<void> {
    const s = store.state;
    s.discordGeneration += 1;
    if (s.discordPollTimer !== null) clearTimeout(s.discordPollTimer);
    s.discordPollTimer = null;
    store.changed();
    try {
        await invoke('cancel_discord_login');
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
    }
    await reload_bootstrap(store);
    store.set({ waitingForBrowser: false, accountBusy: false });
}
