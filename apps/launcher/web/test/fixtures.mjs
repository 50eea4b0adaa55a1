// Replies of the mock bridge shared by the page's tests.

export const servers = [
    {
        id: 'mezhdumorye',
        name: 'Междуморье',
        description:
            'Техномагия, дирижабли и летающие острова. Механизмы Create, чары Ars Nouveau и небо, которое ждёт первых капитанов.',
        tag: 'TECHNOMAGIC',
        minecraft: '1.21.1',
        loaderVersion: '21.1.252',
        releaseId: '2026.12-alpha-7',
        playable: true,
        address: 'play.example:25565',
        manifestUrl: 'https://cdn.example/m.json',
        manifestSha256: '00',
    },
    {
        id: 'skyforge',
        name: 'Небесная кузня',
        description: 'Тестовый профиль доставки сборки.',
        tag: 'TEST',
        minecraft: '1.21.1',
        loaderVersion: '21.1.252',
        releaseId: 'skyforge-3',
        playable: false,
    },
    {
        id: 'archipelago',
        name: 'Архипелаг',
        description: 'Скоро откроется.',
        tag: 'SOON',
        minecraft: '1.21.1',
        loaderVersion: '21.1.252',
        releaseId: 'arch-alpha-12-rc',
        playable: false,
    },
];

export const bootstrap = {
    version: '0.3.2',
    development: false,
    profile: { id: '5c1d0f7e-9c1b-4a51-8a3f-1c2b3d4e5f60', name: 'Steve_Z' },
    dataDirectory: '/home/player/.local/share/zolvantia/stable',
    authHost: 'id.example',
    registrationUrl: 'https://id.example/web/registration',
    ramMb: 10240,
    automaticMemory: true,
    running: false,
    localClient: false,
    preparedProfiles: [],
    updateRecovery: null,
};

export const memory = {
    totalMb: 16384,
    availableMb: 11000,
    recommendedMb: 8192,
    selectedMb: 8192,
    automatic: true,
    canLaunch: true,
    canAutoLaunch: true,
    warning: null,
};

export function replies(overrides = {}) {
    return {
        bootstrap: { ok: bootstrap },
        acknowledge_launcher_update: { ok: null },
        check_launcher_update: { ok: { version: '0.3.2', available: false, notes: '' } },
        load_catalog: { ok: { schema: 1, sequence: 4, expiresAt: 0, servers, offline: false } },
        auth_capabilities: { ok: { version: 1, passwordRegistration: true, discordEnabled: true } },
        memory_status: { ok: memory },
        ...overrides,
    };
}

