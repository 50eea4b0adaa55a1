// The page's side of the host bridge.
//
// Inside the launcher the native host injects `window.__ZOLVANTIA_BRIDGE__`
// before any page script runs. Its contract with the page:
//   invoke(command, args)      -> Promise of the reply's JSON value (null for none);
//                                 rejects with the back end's error value (a string)
//   register_callback(handler) -> a callback handle; the host calls the handler
//                                 with an event record { event, id, payload }
//   unregister_callback(handle)
//   listen(event, handle)      -> Promise of the listener id
//   unlisten(event, listenerId)-> Promise
// Without that object the page runs as a preview in an ordinary browser.
import { preview_invoke } from './preview';

export interface EventRecord<T> {
    event: string;
    id: number;
    payload: T;
}

interface HostBridge {
    invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
    register_callback(handler: (record: EventRecord<unknown>) => void): number;
    unregister_callback(handle: number): void;
    listen(event: string, handle: number): Promise<number>;
    unlisten(event: string, listener_id: number): Promise<unknown>;
}

declare global {
    interface Window {
        __ZOLVANTIA_BRIDGE__?: HostBridge;
    }
}

// Looked at once: whether the page runs inside the launcher never changes.
const host: HostBridge | null = (() => {
    const candidate = window.__ZOLVANTIA_BRIDGE__;
    return candidate && typeof candidate === 'object' && typeof candidate.invoke === 'function'
        ? candidate
        : null;
})();

export const in_host = host !== null;

// A failure raised by the page itself; its message is the text to show.
export class PageError extends Error {}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    if (!host) return (await preview_invoke(command, args)) as T;
    return (await host.invoke(command, args)) as T;
}

export type Unsubscribe = () => Promise<void>;

export async function listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unsubscribe> {
    if (!host) throw new PageError('События доступны только в приложении');
    const bridge = host;
    const handle = bridge.register_callback(handler as (record: EventRecord<unknown>) => void);
    let listener_id: number;
    try {
        listener_id = await bridge.listen(event, handle);
    } catch (failure) {
        bridge.unregister_callback(handle);
        throw failure;
    }
    return async () => {
        bridge.unregister_callback(handle);
        await bridge.unlisten(event, listener_id);
    };
}

// The one rule for showing a failure: the page's own errors by their message,
// anything else (the back end's string) exactly as it converts to text.
export function error_text_of(failure: unknown): string {
    if (failure instanceof Error) return failure.message;
    return String(failure);
}
