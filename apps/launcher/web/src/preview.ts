// Answers of the page's calls when it runs outside the launcher: the reading
// commands get fixed values, everything else fails with one text. The signed
// catalog load of the preview is not built yet; until then it lists nothing.
import type { Bootstrap, CatalogView, MemoryStatus } from './types';

export const desktop_only_text =
    'Установка и вход доступны в настольном приложении ZOLVANTIA. Сейчас открыт просмотр интерфейса.';

const preview_auth_base = 'http://127.0.0.1:25585/';

class PreviewError extends Error {}

export async function preview_invoke(command: string, _args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
        case 'bootstrap': {
            const reply: Bootstrap = {
                version: '0.1.0',
                development: true,
                profile: null,
                dataDirectory: 'Доступно в приложении',
                authHost: '127.0.0.1:25585',
                registrationUrl: `${preview_auth_base}web/registration`,
                ramMb: 10240,
                automaticMemory: true,
                running: false,
                localClient: false,
                preparedProfiles: [],
            };
            return reply;
        }
        case 'check_launcher_update':
            return { version: 'preview', available: false, notes: '' };
        case 'memory_status': {
            const reply: MemoryStatus = {
                totalMb: 16384,
                availableMb: 10240,
                recommendedMb: 8192,
                selectedMb: 8192,
                automatic: true,
                canLaunch: true,
                canAutoLaunch: true,
                warning: null,
            };
            return reply;
        }
        case 'load_catalog': {
            const reply: CatalogView = { servers: [], offline: true };
            return reply;
        }
        default:
            throw new PreviewError(desktop_only_text);
    }
}
