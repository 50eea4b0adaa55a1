// The page's one state. Operations change it in place and call `changed`; the
// root component redraws from it. Operations that wait for the back end read it
// again afterwards, never from a copy taken before the wait.
import { progress_percent } from './format';
import type {
    Bootstrap,
    Capabilities,
    MemoryStatus,
    PlayFinished,
    ProgressPayload,
    Server,
    SkinView,
    UpdateCheck,
} from './types';
import type { Unsubscribe } from './bridge';

export type DialogKind = null | 'settings' | 'memory' | 'help';
export type View = 'play' | 'account';

export interface PageState {
    bootstrapData: Bootstrap | null;
    serverList: Server[];
    selectedServerId: string;
    catalogLoading: boolean;
    catalogOffline: boolean;
    catalogVerified: boolean;
    preparing: boolean;
    // A Play this page did not start but follows: it was loaded while the Play ran.
    resumedPlay: { serverId: string; launch: boolean } | null;
    accountBusy: boolean;
    errorText: string;
    noticeText: string;
    launchProgress: ProgressPayload | null;
    dialogKind: DialogKind;
    view: View;
    capabilities: Capabilities | null;
    capabilitiesLoading: boolean;
    waitingForBrowser: boolean;
    verifiedSession: boolean;
    skin: SkinView | null;
    skinLoading: boolean;
    skinError: string;
    discordGeneration: number;
    discordPollTimer: ReturnType<typeof setTimeout> | null;
    draftRamMb: number;
    draftAutomaticMemory: boolean;
    memoryStatus: MemoryStatus | null;
    retryInstall: boolean | null;
    startupReady: boolean;
    updateCheck: UpdateCheck | null;
    updateChecking: boolean;
    updateInstalling: boolean;
    updateError: string;
    updateProgress: ProgressPayload | null;
}

export function initial_state(): PageState {
    return {
        bootstrapData: null,
        serverList: [],
        selectedServerId: '',
        catalogLoading: true,
        catalogOffline: false,
        catalogVerified: false,
        preparing: false,
        resumedPlay: null,
        accountBusy: false,
        errorText: '',
        noticeText: '',
        launchProgress: null,
        dialogKind: null,
        view: 'play',
        capabilities: null,
        capabilitiesLoading: true,
        waitingForBrowser: false,
        verifiedSession: false,
        skin: null,
        skinLoading: false,
        skinError: '',
        discordGeneration: 0,
        discordPollTimer: null,
        draftRamMb: 10240,
        draftAutomaticMemory: true,
        memoryStatus: null,
        retryInstall: null,
        startupReady: false,
        updateCheck: null,
        updateChecking: false,
        updateInstalling: false,
        updateError: '',
        updateProgress: null,
    };
}

export class Store {
    readonly state: PageState = initial_state();
    // Page life, not drawn: set on tear-down, and the kept unsubscribe operations.
    torn_down = false;
    readonly unsubscribes: Unsubscribe[] = [];
    // Counts what may make a read of the back end's state stale: the game's
    // ends, the Plays' ends. A read during which it moved is read again.
    epoch = 0;
    // The game's ends alone.
    exits = 0;
    // Until the start-up has read the state and its acknowledgement is in: a
    // Play's end heard meanwhile waits in `early_end` for the start-up to take.
    starting = true;
    early_end: PlayFinished | null = null;
    // Whether the frame is drawn yet: until its first whole frame the page draws
    // nothing (first-frame.ts). Set once.
    shown = false;
    private readonly listeners = new Set<() => void>();

    show(): void {
        if (this.shown) return;
        this.shown = true;
        this.changed();
    }

    set(patch: Partial<PageState>): void {
        Object.assign(this.state, patch);
        this.changed();
    }

    changed(): void {
        for (const listener of this.listeners) listener();
    }

    subscribe(listener: () => void): () => void {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }
}

export interface Derived {
    selectedServer: Server | null;
    progressPercent: number | null;
    gameRunning: boolean;
    selectedPrepared: boolean;
    launchable: boolean;
    signedIn: boolean;
}

export function derive(s: PageState): Derived {
    const selectedServer = s.serverList.find((server) => server.id === s.selectedServerId) ?? null;
    const prepared = s.bootstrapData?.preparedProfiles ?? [];
    const selectedPrepared = selectedServer !== null && prepared.includes(selectedServer.id);
    return {
        selectedServer,
        progressPercent: progress_percent(s.launchProgress),
        gameRunning: s.bootstrapData?.running === true,
        selectedPrepared,
        launchable:
            selectedServer !== null &&
            (selectedServer.playable === true || (s.bootstrapData?.localClient === true && selectedPrepared)),
        signedIn: s.bootstrapData?.profile != null,
    };
}
