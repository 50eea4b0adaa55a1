// Answers of the page's calls when it runs outside the launcher: the reading
// commands get fixed values, the catalog comes from the development catalog
// server on the loopback interface (or the signed sample when none answers),
// and everything else fails with one text. Nothing here runs in the launcher.
import { preview_public_key, preview_sample } from './preview-fixture';
import type { Bootstrap, CatalogView, MemoryStatus } from './types';

export const desktop_only_text =
    'Установка и вход доступны в настольном приложении ZOLVANTIA. Сейчас открыт просмотр интерфейса.';

// The preview's configuration. Its key is the development catalog key, which
// only the preview trusts.
export const preview_config = {
    catalogUrl: 'http://127.0.0.1:8787/catalog.json',
    authBaseUrl: 'http://127.0.0.1:25585/',
    publicKey: preview_public_key,
    downloadOrigins: ['http://127.0.0.1:8787/'],
    development: true,
};

// The catalog's time-out. Whoever opens the preview may set a longer one before
// the page's script runs (the page's tests do, where the time-out is not their
// subject: a busy machine can take longer than 3 s to serve and read a catalog
// of two megabytes).
function fetch_timeout_ms(): number {
    const chosen = (globalThis as { __zolvantia_preview_fetch_ms?: unknown }).__zolvantia_preview_fetch_ms;
    return typeof chosen === 'number' && chosen > 0 ? chosen : 3000;
}
const max_catalog_chars = 2 * 1024 * 1024;

class PreviewError extends Error {}

// Strict base64: standard alphabet, canonical padding, no white space.
export function decode_base64(text: string): Uint8Array | null {
    if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text)) return null;
    let binary: string;
    try {
        binary = atob(text);
    } catch {
        return null;
    }
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    // Unused bits in the last group must be zero, or two texts would give the same bytes.
    return btoa(binary) === text ? bytes : null;
}

// The body as text, or null when it cannot be had (offline); stops reading
// once the text is past the cap, so a runaway body is not held whole.
async function fetch_text(url: string): Promise<{ text: string | null; too_large: boolean }> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), fetch_timeout_ms());
    try {
        const response = await fetch(url, { cache: 'no-store', signal: abort.signal });
        if (response.status < 200 || response.status > 299 || !response.body) return { text: null, too_large: false };
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let text = '';
        for (;;) {
            const { done, value } = await reader.read();
            text += decoder.decode(value, { stream: !done });
            if (text.length > max_catalog_chars) {
                void reader.cancel().catch(() => {});
                return { text: null, too_large: true };
            }
            if (done) return { text, too_large: false };
        }
    } catch {
        return { text: null, too_large: false };
    } finally {
        clearTimeout(timer);
    }
}

async function verified_payload(envelope: unknown): Promise<Uint8Array> {
    const refused = new PreviewError('Подпись каталога не подтверждена');
    if (typeof envelope !== 'object' || envelope === null) throw refused;
    const { payload, signature } = envelope as { payload?: unknown; signature?: unknown };
    if (typeof payload !== 'string' || typeof signature !== 'string') throw refused;
    const key_bytes = decode_base64(preview_config.publicKey);
    const payload_bytes = decode_base64(payload);
    const signature_bytes = decode_base64(signature);
    if (!key_bytes || !payload_bytes || !signature_bytes || signature_bytes.length !== 64) throw refused;
    if (!globalThis.crypto?.subtle) throw refused;
    let valid = false;
    try {
        const key = await crypto.subtle.importKey('raw', key_bytes as BufferSource, { name: 'Ed25519' }, false, [
            'verify',
        ]);
        valid = await crypto.subtle.verify(
            { name: 'Ed25519' },
            key,
            signature_bytes as BufferSource,
            payload_bytes as BufferSource,
        );
    } catch {
        valid = false;
    }
    if (!valid) throw refused;
    return payload_bytes;
}

export async function load_preview_catalog(): Promise<CatalogView> {
    const fetched = await fetch_text(preview_config.catalogUrl);
    if (fetched.too_large) throw new PreviewError('Слишком большой каталог');
    const offline = fetched.text === null;
    const text = fetched.text ?? JSON.stringify(preview_sample);
    if (text.length > max_catalog_chars) throw new PreviewError('Слишком большой каталог');
    // A malformed text fails with the parser's own message.
    const envelope: unknown = JSON.parse(text);
    const payload = await verified_payload(envelope);
    const catalog = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(payload)) as Record<string, unknown>;
    if (typeof catalog !== 'object' || catalog === null || catalog.schema !== 1) {
        throw new PreviewError('Каталог устарел');
    }
    // The sample's expiry is never looked at: it is the fallback.
    if (!offline && !(typeof catalog.expiresAt === 'number' && catalog.expiresAt * 1000 > Date.now())) {
        throw new PreviewError('Каталог устарел');
    }
    return { ...(catalog as unknown as CatalogView), offline };
}

export async function preview_invoke(command: string, _args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
        case 'bootstrap': {
            const auth = new URL(preview_config.authBaseUrl);
            const reply: Bootstrap = {
                version: '0.1.0',
                development: true,
                profile: null,
                dataDirectory: 'Доступно в приложении',
                authHost: auth.host,
                registrationUrl: `${preview_config.authBaseUrl}web/registration`,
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
        case 'load_catalog':
            return load_preview_catalog();
        default:
            throw new PreviewError(desktop_only_text);
    }
}
