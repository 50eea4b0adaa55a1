// The records of the back end's replies and events, as far as the page reads them.

export interface Profile {
    id: string;
    name: string;
}

export interface Bootstrap {
    version: string;
    development: boolean;
    profile: Profile | null;
    dataDirectory: string;
    ramMb: number;
    automaticMemory: boolean;
    running: boolean;
    // The Play the back end runs for another page of this window: the page that
    // pressed Play ended (its process crashed) and this one was loaded meanwhile.
    play?: PlayInFlight | null;
    localClient: boolean;
    preparedProfiles: string[];
    updateRecovery?: string | null;
    authHost?: string;
    registrationUrl?: string;
}

export interface Server {
    id: string;
    name: string;
    description: string;
    tag: string;
    minecraft: string;
    loaderVersion: string;
    releaseId: string;
    playable: boolean;
}

export interface CatalogView {
    servers: Server[];
    offline?: boolean;
}

export interface Capabilities {
    version?: number;
    passwordRegistration: boolean;
    discordEnabled: boolean;
}

export interface SkinView {
    hasSkin: boolean;
    variant: string | null;
    previewDataUrl: string | null;
}

export interface MemoryStatus {
    selectedMb: number;
    automatic: boolean;
    canLaunch: boolean;
    canAutoLaunch: boolean;
    warning: 'low' | 'high' | null;
    recommendedMb: number;
    totalMb?: number;
    availableMb?: number;
}

export interface PrepareResult {
    releaseId?: string;
    checked: number;
    repaired: number;
    quarantined: number;
}

export interface UpdateCheck {
    version: string;
    available: boolean;
    notes: string;
}

export interface ProgressPayload {
    phase: string;
    message: string;
    completed: number;
    total: number;
}

export interface PlayInFlight {
    serverId: string;
    launch: boolean;
    progress: ProgressPayload | null;
}

// The end of a Play, for a page that did not start it: its reply or its failure.
export interface PlayFinished {
    serverId: string;
    launch: boolean;
    result: PrepareResult | null;
    error: string | null;
}

export interface GameExited {
    failed: boolean;
}

export interface ClientMemory {
    ramMb: number;
}
