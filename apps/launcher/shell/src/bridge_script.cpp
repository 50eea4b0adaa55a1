#include "bridge_script.hpp"

namespace zolvantia::shell {

// Wire form, page to host (script messages of the channel "zolvantia"):
//   {kind: "invoke", id, page, command, args}   args: the argument object as JSON text
//   {kind: "listen", id, page, event, handle}
//   {kind: "unlisten", id, page, event, listener}
//   {kind: "open", id: 0, address}              no answer
// Host to page (scripts run in the page):
//   __zolvantia_receive__.reply(page, id, ok, text)   text: JSON when ok, else the message
//   __zolvantia_receive__.event(event, payload_json, [[handle, listener, page], ...])
// `page` names the document: a script the host sent for the view's previous
// document may run in the next one, whose ids and handles start again at 1.
const std::string_view bridge_script = R"js((() => {
    'use strict';
    const handlers = window.webkit && window.webkit.messageHandlers;
    // Taken now, before any page script runs, so that the page cannot swap it.
    const channel = handlers && handlers.zolvantia;
    if (!channel || window.__ZOLVANTIA_BRIDGE__) return;
    const post = channel.postMessage.bind(channel);
    const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('-');

    const pending = new Map();
    const callbacks = new Map();
    let next_request = 1;
    let next_handle = 1;
    const text_of = (failure) => (failure instanceof Error ? failure.message : String(failure));

    const request = (message) =>
        new Promise((resolve, reject) => {
            const id = next_request++;
            pending.set(id, { resolve, reject });
            try {
                post(Object.assign({ id, page }, message));
            } catch (failure) {
                pending.delete(id);
                reject(text_of(failure));
            }
        });

    const bridge = {
        invoke(command, args) {
            if (typeof command !== 'string') {
                return Promise.reject('invoke: the command name must be a string');
            }
            let body;
            try {
                body = JSON.stringify(args === undefined ? {} : args);
            } catch (failure) {
                return Promise.reject(`invoke ${command}: the arguments cannot be sent: ${text_of(failure)}`);
            }
            if (typeof body !== 'string') {
                return Promise.reject(`invoke ${command}: the arguments cannot be sent`);
            }
            return request({ kind: 'invoke', command, args: body });
        },
        register_callback(handler) {
            if (typeof handler !== 'function') {
                throw new TypeError('register_callback: the handler must be a function');
            }
            const handle = next_handle++;
            callbacks.set(handle, handler);
            return handle;
        },
        unregister_callback(handle) {
            callbacks.delete(handle);
        },
        listen(event, handle) {
            if (typeof event !== 'string' || !Number.isSafeInteger(handle)) {
                return Promise.reject('listen: an event name and a callback handle are needed');
            }
            return request({ kind: 'listen', event, handle });
        },
        unlisten(event, listener_id) {
            if (typeof event !== 'string' || !Number.isSafeInteger(listener_id)) {
                return Promise.reject('unlisten: an event name and a listener id are needed');
            }
            return request({ kind: 'unlisten', event, listener: listener_id });
        },
    };

    const receive = {
        reply(to, id, ok, text) {
            if (to !== page) return;
            const waiting = pending.get(id);
            if (!waiting) return;
            pending.delete(id);
            if (!ok) {
                waiting.reject(text);
                return;
            }
            let value;
            try {
                value = JSON.parse(text);
            } catch {
                waiting.reject('the reply of the back end is not JSON');
                return;
            }
            waiting.resolve(value);
        },
        event(event, payload_json, targets) {
            for (const [handle, id, to] of targets) {
                if (to !== page) continue;
                const handler = callbacks.get(handle);
                if (!handler) continue;
                // Each listener gets its own copy of the payload.
                let payload;
                try {
                    payload = JSON.parse(payload_json);
                } catch {
                    return;
                }
                try {
                    handler({ event, id, payload });
                } catch (failure) {
                    console.error(failure);
                }
            }
        },
    };

    const fixed = (value) => ({ value: Object.freeze(value), enumerable: false, configurable: false, writable: false });
    Object.defineProperty(window, '__ZOLVANTIA_BRIDGE__', fixed(bridge));
    Object.defineProperty(window, '__zolvantia_receive__', fixed(receive));

    // Outside addresses open in the user's programs: a primary click, not yet
    // handled, without Meta or Alt, on a link that opens a new window or is
    // clicked with Ctrl or Shift.
    const outside = ['http:', 'https:', 'mailto:', 'tel:'];
    window.addEventListener('click', (event) => {
        if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
        const link = event
            .composedPath()
            .find((node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
        if (!link || !link.href) return;
        if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
        let address;
        try {
            address = new URL(link.href);
        } catch {
            return;
        }
        if (!outside.includes(address.protocol)) return;
        event.preventDefault();
        try {
            post({ kind: 'open', id: 0, address: address.href });
        } catch (failure) {
            console.error(failure);
        }
    });
})();
)js";

}  // namespace zolvantia::shell
