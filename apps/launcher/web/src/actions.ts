// The root component's operations: start-up and tear-down, the catalog, Play
// and repair, the folders, and the small entry points of the other views.
import { open_account } from './account-actions';
import { error_text_of, in_host, invoke, listen, PageError } from './bridge';
import { first_frame_limit, load_look } from './first-frame';
import { format_gb } from './format';
import { derive, type Store } from './store';
import type {
    Bootstrap,
    Capabilities,
    CatalogView,
    ClientMemory,
    GameExited,
    MemoryStatus,
    PlayFinished,
    PlayInFlight,
    PrepareResult,
    ProgressPayload,
    UpdateCheck,
} from './types';

export const low_memory_text =
    'Сейчас мало свободной памяти для игры. Закрой тяжёлые программы и нажми «Повторить запуск».';

export async function refresh_catalog(store: Store, keep_error = false): Promise<void> {
    store.set({ catalogLoading: true, catalogVerified: false, ...(keep_error ? {} : { errorText: '' }) });
    try {
        const reply = await invoke<CatalogView>('load_catalog');
        const servers = Array.isArray(reply?.servers) ? reply.servers : [];
        let selected = store.state.selectedServerId;
        if (!servers.some((server) => server.id === selected)) selected = servers[0]?.id ?? '';
        const offline = reply?.offline === true;
        store.set({
            serverList: servers,
            selectedServerId: selected,
            catalogOffline: offline,
            catalogVerified: !offline,
        });
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
    } finally {
        store.set({ catalogLoading: false });
    }
}

export async function refresh_capabilities(store: Store): Promise<void> {
    store.set({ capabilitiesLoading: true });
    try {
        store.set({ capabilities: await invoke<Capabilities>('auth_capabilities') });
    } catch {
        // Shown as the account view's "no connection" line, without a text.
        store.set({ capabilities: null });
    } finally {
        store.set({ capabilitiesLoading: false });
    }
}

export async function check_for_update(store: Store): Promise<void> {
    const s = store.state;
    if (s.updateInstalling || s.updateChecking || !s.bootstrapData || s.bootstrapData.development) return;
    store.set({ updateChecking: true, updateError: '' });
    try {
        store.set({ updateCheck: await invoke<UpdateCheck>('check_launcher_update') });
    } catch (failure) {
        store.set({ updateError: error_text_of(failure) });
    } finally {
        store.set({ updateChecking: false });
    }
}

export async function install_update(store: Store): Promise<void> {
    const s = store.state;
    if (s.updateInstalling || s.updateChecking || s.preparing || s.accountBusy || derive(s).gameRunning) return;
    if (!s.startupReady) return;
    store.set({ updateInstalling: true, updateError: '', dialogKind: null });
    try {
        // On success the back end ends the launcher; the notice keeps its last progress.
        await invoke('install_launcher_update');
    } catch (failure) {
        store.set({ updateError: error_text_of(failure), updateInstalling: false, updateProgress: null });
    }
}

export async function open_settings(store: Store): Promise<void> {
    const b = store.state.bootstrapData;
    store.set({
        draftRamMb: b ? b.ramMb : 10240,
        draftAutomaticMemory: b ? b.automaticMemory : true,
        errorText: '',
        dialogKind: 'settings',
    });
    try {
        store.set({ memoryStatus: await invoke<MemoryStatus>('memory_status') });
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
    }
}

export async function save_settings(store: Store): Promise<void> {
    store.set({ errorText: '' });
    const ramMb = store.state.draftRamMb;
    const automaticMemory = store.state.draftAutomaticMemory;
    try {
        await invoke('save_preferences', { ramMb, automaticMemory });
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
        return;
    }
    const held = store.state.bootstrapData;
    if (held) {
        held.ramMb = ramMb;
        held.automaticMemory = automaticMemory;
    }
    store.set({ dialogKind: null, noticeText: 'Настройки сохранены' });
}

// The memory dialog's choice: keep the saved limit, switch to automatic, launch.
export async function auto_memory_and_launch(store: Store): Promise<void> {
    const held = store.state.bootstrapData;
    if (!held || store.state.preparing) return;
    store.set({ preparing: true });
    try {
        await invoke('save_preferences', { ramMb: held.ramMb, automaticMemory: true });
    } catch (failure) {
        store.set({ errorText: error_text_of(failure), preparing: false });
        return;
    }
    const now = store.state.bootstrapData;
    if (now) now.automaticMemory = true;
    store.set({ draftAutomaticMemory: true, dialogKind: null, preparing: false });
    await run_play_action(store);
}

export async function open_folder(store: Store, logs: boolean): Promise<void> {
    const server = derive(store.state).selectedServer;
    if (!server) return;
    try {
        await invoke('open_client_folder', { serverId: server.id, logs });
    } catch (failure) {
        store.set({ errorText: error_text_of(failure) });
    }
}

export function select_server(store: Store, id: string): void {
    store.set({ selectedServerId: id, launchProgress: null, noticeText: '' });
}

const verify_progress = (): ProgressPayload => ({
    phase: 'verify',
    message: 'Получаем актуальную сборку',
    completed: 0,
    total: 0,
});

const ready_progress = (launch: boolean): ProgressPayload => ({
    phase: 'ready',
    message: launch ? 'Minecraft запущен' : 'Сборка проверена',
    completed: 1,
    total: 1,
});

export interface PlayOptions {
    install?: boolean;
    ignoreWarning?: boolean;
}

export async function run_play_action(store: Store, options: PlayOptions = {}): Promise<void> {
    const install = options.install === true;
    const ignore_warning = options.ignoreWarning === true;
    const s = store.state;
    const { selectedServer: server, launchable } = derive(s);
    if (!server || s.preparing || s.accountBusy || s.updateInstalling || !s.startupReady) return;
    if (!install && launchable && !s.bootstrapData?.profile) {
        open_account(store);
        return;
    }
    store.set({
        preparing: true,
        errorText: '',
        noticeText: '',
        retryInstall: null,
        launchProgress: verify_progress(),
    });
    const launch = !install && launchable;
    try {
        if (launch) {
            const memory = await invoke<MemoryStatus>('memory_status');
            store.set({ memoryStatus: memory });
            if (!memory.canLaunch) throw new PageError(low_memory_text);
            if (memory.warning && !ignore_warning) {
                // The memory dialog takes over from here.
                store.set({ dialogKind: 'memory', launchProgress: null });
                return;
            }
            store.set({
                noticeText: `Память для игры: ${format_gb(memory.selectedMb)}${
                    memory.automatic ? ' · подобрана автоматически' : ''
                }.`,
            });
        }
        const result = await invoke<PrepareResult>(launch ? 'launch_game' : 'prepare_server', {
            serverId: server.id,
        });
        play_succeeded(store, server.id, launch, result);
    } catch (failure) {
        play_failed(store, error_text_of(failure), install || !launchable);
    } finally {
        store.set({ preparing: false });
    }
}

// What a Play's success leaves: from its reply, or from its end for a page that
// did not start it.
function play_succeeded(store: Store, server_id: string, launch: boolean, result: PrepareResult): void {
    const held = store.state.bootstrapData;
    if (held && launch) held.running = true;
    // A launch installs the build as a preparation does: its folders exist now.
    if (held && !held.preparedProfiles.includes(server_id)) held.preparedProfiles.push(server_id);
    const memory_line =
        launch && store.state.memoryStatus ? `Память для игры: ${format_gb(store.state.memoryStatus.selectedMb)}. ` : '';
    store.set({
        launchProgress: ready_progress(launch),
        noticeText:
            `${memory_line}Проверено файлов: ${result.checked}. ` +
            `Восстановлено: ${result.repaired}. Убрано из сборки: ${result.quarantined}.`,
    });
}

function play_failed(store: Store, text: string, retry_install: boolean): void {
    store.set({ errorText: text, retryInstall: retry_install, launchProgress: null });
}

// A page loaded while the back end runs a Play (the page that pressed Play
// ended) follows it as its own: the progress so far, then its end.
function resume_play(store: Store, play: PlayInFlight | null | undefined): void {
    if (!in_host || !play || typeof play.serverId !== 'string') return;
    store.set({
        preparing: true,
        resumedPlay: { serverId: play.serverId, launch: play.launch === true },
        selectedServerId: play.serverId,
        retryInstall: null,
        launchProgress: play.progress ?? verify_progress(),
    });
}

// The followed Play is over. Its catalog load had to wait for it: the Play held
// the operation lock.
function end_resumed_play(store: Store): void {
    store.set({ preparing: false, resumedPlay: null });
    void refresh_catalog(store, true);
}

function on_play_finished(store: Store, payload: PlayFinished): void {
    // The page that started the Play has its reply.
    const resumed = store.state.resumedPlay;
    if (!resumed || payload?.serverId !== resumed.serverId) return;
    if (payload.result) {
        play_succeeded(store, payload.serverId, payload.launch === true, payload.result);
    } else {
        play_failed(store, payload.error ?? '', payload.launch !== true);
    }
    end_resumed_play(store);
}

// The Play may have ended before this page listened for its end: the back end
// says whether it still runs, and what it left.
async function check_resumed_play(store: Store): Promise<void> {
    let reply: Bootstrap;
    try {
        reply = await invoke<Bootstrap>('bootstrap');
    } catch {
        return;
    }
    const held = store.state.bootstrapData;
    if (!store.state.resumedPlay || reply.play || !held) return;
    held.running = reply.running;
    held.preparedProfiles = reply.preparedProfiles;
    store.set({ launchProgress: null });
    end_resumed_play(store);
}

function on_game_exited(store: Store, payload: GameExited): void {
    const held = store.state.bootstrapData;
    if (held) held.running = false;
    store.set({
        launchProgress: null,
        noticeText:
            payload?.failed === true
                ? 'Игра завершилась с ошибкой. Логи находятся в папке сборки.'
                : 'Игра закрыта. До новых встреч!',
    });
}

// Events in their subscription order; a failed subscription ends the list.
const event_handlers: [string, (store: Store, payload: unknown) => void][] = [
    ['launcher-update-progress', (store, payload) => store.set({ updateProgress: payload as ProgressPayload })],
    [
        'client-memory',
        (store, payload) => {
            const memory = store.state.memoryStatus;
            if (!memory) return;
            memory.selectedMb = (payload as ClientMemory).ramMb;
            store.changed();
        },
    ],
    ['installation-progress', (store, payload) => store.set({ launchProgress: payload as ProgressPayload })],
    ['game-exited', (store, payload) => on_game_exited(store, payload as GameExited)],
    ['play-finished', (store, payload) => on_play_finished(store, payload as PlayFinished)],
];

async function subscribe_events(store: Store): Promise<void> {
    for (const [name, handler] of event_handlers) {
        let unsubscribe;
        try {
            unsubscribe = await listen<unknown>(name, (record) => {
                if (!store.torn_down) handler(store, record.payload);
            });
        } catch {
            return;
        }
        if (store.torn_down) {
            void unsubscribe().catch(() => {});
            return;
        }
        store.unsubscribes.push(unsubscribe);
    }
}

export async function start_up(store: Store): Promise<void> {
    // The first frame shows the start-up's data in the page's look; data that
    // keeps the page waiting past the limit is shown as it comes. The look comes
    // from the page's own files, which settle however busy the machine is: the
    // limit never shows the page in fallback fonts or without its pictures.
    let data_in: () => void = () => {};
    const data = new Promise<void>((resolve) => (data_in = resolve));
    void Promise.all([load_look(), Promise.race([data, first_frame_limit()])]).then(() => store.show());
    let failed = false;
    try {
        const reply = await invoke<Bootstrap>('bootstrap');
        store.set({
            bootstrapData: reply,
            draftRamMb: reply.ramMb,
            draftAutomaticMemory: reply.automaticMemory,
        });
        if (typeof reply.updateRecovery === 'string' && reply.updateRecovery !== '') {
            store.set({ noticeText: reply.updateRecovery });
        }
        resume_play(store, reply.play);
        if (in_host) await invoke('acknowledge_launcher_update');
        store.set({ startupReady: true });
    } catch (failure) {
        failed = true;
        store.set({ errorText: error_text_of(failure) });
    }
    if (store.torn_down) return;
    // Its notice is part of the first frame too: the frame waits for its answer
    // as well, so that the notice does not push the view down once drawn.
    const update_checked = store.state.startupReady ? check_for_update(store) : Promise.resolve();
    if (store.state.resumedPlay) {
        // The catalog waits for the Play's end; the Play's progress is the data.
        void update_checked.then(data_in);
        void refresh_capabilities(store);
        await subscribe_events(store);
        if (!store.torn_down) await check_resumed_play(store);
        return;
    }
    await refresh_catalog(store, failed);
    void update_checked.then(data_in);
    if (store.torn_down) return;
    void refresh_capabilities(store);
    if (in_host) await subscribe_events(store);
}

export function tear_down(store: Store): void {
    store.torn_down = true;
    const s = store.state;
    s.discordGeneration += 1;
    if (s.discordPollTimer !== null) clearTimeout(s.discordPollTimer);
    s.discordPollTimer = null;
    if (in_host && s.waitingForBrowser) void invoke('cancel_discord_login').catch(() => {});
    for (const unsubscribe of store.unsubscribes.splice(0)) void unsubscribe().catch(() => {});
}
