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

// What a catalog load does with the error bar: 'clear' empties it first; 'keep'
// leaves a start-up failure, which only a failure of the load replaces; 'play'
// leaves a Play's answer, which no failure of the load replaces.
export type ErrorMode = 'clear' | 'keep' | 'play';

export async function refresh_catalog(store: Store, mode: ErrorMode = 'clear'): Promise<void> {
    store.set({ catalogLoading: true, catalogVerified: false, ...(mode === 'clear' ? { errorText: '' } : {}) });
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
        if (mode !== 'play' || store.state.errorText === '') store.set({ errorText: error_text_of(failure) });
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
    // The error bar's retry: it acts on the server of the Play that failed, also
    // when no catalog lists it (a Play followed after a reload can end before
    // any catalog is in); unlisted, it repeats what that Play was.
    retry?: boolean;
}

export async function run_play_action(store: Store, options: PlayOptions = {}): Promise<void> {
    const install = options.install === true;
    const ignore_warning = options.ignoreWarning === true;
    const s = store.state;
    const { selectedServer: listed, launchable } = derive(s);
    const server_id = listed?.id ?? (options.retry === true ? s.selectedServerId : '');
    if (!server_id || s.preparing || s.accountBusy || s.updateInstalling || !s.startupReady) return;
    const launch = !install && (listed ? launchable : true);
    if (launch && !s.bootstrapData?.profile) {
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
    const exits = store.exits;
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
            serverId: server_id,
        });
        play_succeeded(store, server_id, launch, result, true);
        // A game that ended at once may have said so before the launch answered:
        // whether it runs is read again.
        if (launch && store.exits !== exits) void reread_state(store);
    } catch (failure) {
        play_failed(store, error_text_of(failure), !launch);
    } finally {
        store.set({ preparing: false });
    }
}

// What a Play's success leaves: from its reply, or from its end for a page that
// did not start it. `set_running`: false when a read of the state taken after
// the Play's end already says whether the game runs.
function play_succeeded(
    store: Store,
    server_id: string,
    launch: boolean,
    result: PrepareResult,
    set_running: boolean,
): void {
    store.epoch += 1;
    const held = store.state.bootstrapData;
    if (held && launch && set_running) held.running = true;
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
    store.epoch += 1;
    store.set({ errorText: text, retryInstall: retry_install, launchProgress: null });
}

// The back end's state, read until no end of a game or a Play came while the
// read was under way: an end heard during it may be newer than what it read.
async function read_state(store: Store): Promise<Bootstrap> {
    for (;;) {
        const epoch = store.epoch;
        const reply = await invoke<Bootstrap>('bootstrap');
        if (store.epoch === epoch || store.torn_down) return reply;
    }
}

// Reads again what the back end's events change (whether the game runs, which
// servers are prepared), where an event may have been missed or overtaken.
async function reread_state(store: Store): Promise<void> {
    if (!in_host || !store.state.bootstrapData) return;
    let reply: Bootstrap;
    try {
        reply = await read_state(store);
    } catch {
        return;
    }
    const held = store.state.bootstrapData;
    if (!held || store.torn_down) return;
    held.running = reply.running === true;
    for (const id of Array.isArray(reply.preparedProfiles) ? reply.preparedProfiles : []) {
        if (!held.preparedProfiles.includes(id)) held.preparedProfiles.push(id);
    }
    store.changed();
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

// The end of a Play this page did not start, shown as its own: its reply, or
// its failure's text with the retry of what it was.
function finish_followed(store: Store, end: PlayFinished, set_running: boolean): void {
    store.set({ preparing: false, resumedPlay: null });
    if (end.result) {
        play_succeeded(store, end.serverId, end.launch === true, end.result, set_running);
    } else {
        play_failed(store, end.error ?? '', end.launch !== true);
    }
}

// After a followed Play: its catalog load had to wait (the Play held the
// operation lock), and the game may have ended before the Play did.
async function after_followed_play(store: Store): Promise<void> {
    await refresh_catalog(store, 'play');
    if (!store.torn_down) await reread_state(store);
}

function on_play_finished(store: Store, payload: PlayFinished): void {
    store.epoch += 1;
    if (!payload || typeof payload.serverId !== 'string') return;
    if (store.starting) {
        store.early_end = payload;
        return;
    }
    // The page that started the Play has its reply.
    const resumed = store.state.resumedPlay;
    if (!resumed || payload.serverId !== resumed.serverId) return;
    finish_followed(store, payload, true);
    void after_followed_play(store);
}

// A Play's end heard while the page started: the end of the Play it follows, or
// of one that ended after the page listened and before its state was read (the
// state then says whether the game runs). Whether there was one.
function take_early_end(store: Store): boolean {
    const end = store.early_end;
    store.early_end = null;
    if (!end || !in_host || !store.state.bootstrapData) return false;
    const resumed = store.state.resumedPlay;
    if (resumed && resumed.serverId !== end.serverId) return false;
    if (!resumed) store.set({ selectedServerId: end.serverId });
    finish_followed(store, end, resumed !== null);
    return true;
}

export const game_failed_text = 'Игра завершилась с ошибкой. Логи находятся в папке сборки.';

function on_game_exited(store: Store, payload: GameExited): void {
    store.epoch += 1;
    store.exits += 1;
    const held = store.state.bootstrapData;
    if (held) held.running = false;
    store.set({
        launchProgress: null,
        noticeText: payload?.failed === true ? game_failed_text : 'Игра закрыта. До новых встреч!',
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
    // Every event is heard before any state is read: whatever changes after a
    // read reaches the page as an event, in whatever order the replies come.
    if (in_host) await subscribe_events(store);
    if (store.torn_down) return;
    let failed = false;
    try {
        const reply = await read_state(store);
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
    store.starting = false;
    if (store.torn_down) return;
    const ended = take_early_end(store);
    // Its notice is part of the first frame too: the frame waits for its answer
    // as well, so that the notice does not push the view down once drawn.
    const update_checked = store.state.startupReady ? check_for_update(store) : Promise.resolve();
    if (store.state.resumedPlay) {
        // The catalog waits for the Play's end; the Play's progress is the data.
        void update_checked.then(data_in);
        void refresh_capabilities(store);
        return;
    }
    await refresh_catalog(store, ended ? 'play' : failed ? 'keep' : 'clear');
    void update_checked.then(data_in);
    if (store.torn_down) return;
    void refresh_capabilities(store);
    // Whatever a failed subscription let pass meanwhile.
    await reread_state(store);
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
