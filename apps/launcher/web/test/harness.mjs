// Test harness: the built page served on 127.0.0.1 under the launcher's
// content-security policy, Debian's Chromium driven by playwright-core, and a
// mock of the host bridge installed before the page's script runs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..');

export const csp = [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' asset: data:",
    'connect-src ipc: http://ipc.localhost',
    "font-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-src 'none'",
].join('; ');

const mime = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.png': 'image/png',
    '.woff2': 'font/woff2',
};

// The built page: ZV_WEB_DIST from the build, else a fresh build in a temporary folder.
export function dist_dir() {
    if (process.env.ZV_WEB_DIST) return resolve(process.env.ZV_WEB_DIST);
    const out = join(mkdtempSync(join(tmpdir(), 'zv-web-')), 'dist');
    execFileSync(process.execPath, [join(web, 'build.mjs'), '--out', out], { stdio: 'inherit' });
    return out;
}

export function artifacts_dir(dist) {
    const dir = process.env.ZV_WEB_ARTIFACTS
        ? resolve(process.env.ZV_WEB_ARTIFACTS)
        : join(dirname(dist), 'web-screenshots');
    mkdirSync(dir, { recursive: true });
    return dir;
}

// Serves the built page. `options.policy` false serves it as a development
// server would, without the launcher's policy (the preview's case).
export async function serve(root, options = {}) {
    const headers = options.policy === false ? {} : { 'Content-Security-Policy': csp };
    const server = createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        const relative = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).slice(1);
        const path = normalize(join(root, relative));
        if (!path.startsWith(root + sep) || !existsSync(path) || !mime[extname(path)]) {
            response.writeHead(404, headers);
            response.end();
            return;
        }
        response.writeHead(200, {
            'Content-Type': mime[extname(path)],
            ...headers,
            'Cache-Control': 'no-store',
        });
        response.end(readFileSync(path));
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

export async function launch_browser() {
    const profile = mkdtempSync(join(tmpdir(), 'zv-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
            '--headless',
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
        viewport: { width: 1240, height: 900 },
        timeout: generous_ms,
    });
    return {
        context,
        close: async () => {
            await context.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}

// The built page served and a browser started before a file's tests, both
// stopped after them. The fields of the returned object (browser, server,
// artifacts, dist) are set once the file's tests run; `serve_options` go to serve.
export function page_suite(serve_options) {
    const suite = {};
    before(async () => {
        const dist = dist_dir();
        suite.dist = dist;
        suite.artifacts = artifacts_dir(dist);
        suite.server = await serve(dist, serve_options);
        suite.browser = await launch_browser();
    });
    after(async () => {
        await suite.browser?.close();
        suite.server?.close();
    });
    return suite;
}

// Runs inside the page before its own script. `config.replies` maps a command
// to one reply or a list used in turn (the last one stays); a reply is
// { ok: value }, { error: value } or { defer: true } (settled by the test).
// A test may change them while the page runs, as `window.__mock.replies`.
// `config.failListen` names an event whose subscription fails;
// `config.previewFetchMs` lengthens the preview's catalog time-out.
function install_mock_bridge(config) {
    const mock = {
        calls: [],
        subscriptions: [],
        unsubscriptions: [],
        pending: {},
        callbacks: new Map(),
        listeners: [],
        violations: [],
        next: 1,
        // When each call and each fetch of the page began, on the page's clock: tests
        // of a delay measure it here, where the machine's load cannot shorten it.
        call_times: [],
        fetch_times: [],
    };
    const page_fetch = window.fetch;
    window.fetch = (...args) => {
        mock.fetch_times.push(performance.now());
        return page_fetch.apply(window, args);
    };
    document.addEventListener('securitypolicyviolation', (event) => {
        mock.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
    mock.replies = config.replies;
    const reply_for = (command) => {
        const entry = mock.replies[command];
        if (entry === undefined) return { error: `mock: no reply for ${command}` };
        if (!Array.isArray(entry)) return entry;
        return entry.length > 1 ? entry.shift() : entry[0];
    };
    mock.settle = (command, reply) => {
        const waiting = mock.pending[command].shift();
        if ('error' in reply) waiting.reject(reply.error);
        else waiting.resolve(structuredClone(reply.ok));
    };
    mock.emit = (event, payload) => {
        for (const listener of mock.listeners.filter((l) => l.event === event)) {
            const callback = mock.callbacks.get(listener.handle);
            if (callback) callback({ event, id: listener.id, payload });
        }
    };
    window.__mock = mock;
    if (config.previewFetchMs) window.__zolvantia_preview_fetch_ms = config.previewFetchMs;
    // A page opened in an ordinary browser has no bridge at all.
    if (config.noBridge) return;
    window.__ZOLVANTIA_BRIDGE__ = {
        invoke(command, args) {
            mock.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
            mock.call_times.push(performance.now());
            const reply = reply_for(command);
            if (reply.defer) {
                return new Promise((resolve, reject) => {
                    (mock.pending[command] ??= []).push({ resolve, reject });
                });
            }
            // A fresh value per reply, as a real bridge gives: the page edits what it holds.
            return 'error' in reply ? Promise.reject(reply.error) : Promise.resolve(structuredClone(reply.ok ?? null));
        },
        register_callback(handler) {
            const handle = mock.next++;
            mock.callbacks.set(handle, handler);
            return handle;
        },
        unregister_callback(handle) {
            mock.callbacks.delete(handle);
        },
        listen(event, handle) {
            mock.subscriptions.push(event);
            if (config.failListen === event) return Promise.reject('listen refused');
            const id = mock.next++;
            mock.listeners.push({ event, handle, id });
            return Promise.resolve(id);
        },
        unlisten(event, id) {
            mock.unsubscriptions.push(event);
            mock.listeners = mock.listeners.filter((l) => l.id !== id);
            return Promise.resolve();
        },
    };
}

// Opens the page with the mock bridge; collects console errors and page errors.
export async function open_page(context, base_url, config, viewport = { width: 1240, height: 900 }) {
    const page = await context.newPage();
    // Clicks, reads and the first load wait as long as the page needs.
    page.setDefaultTimeout(generous_ms);
    page.setDefaultNavigationTimeout(generous_ms);
    await page.setViewportSize(viewport);
    const problems = [];
    page.on('console', (message) => {
        // The browser's own favicon request is not the page's.
        if (message.type() === 'error' && !message.location().url.endsWith('/favicon.ico')) {
            problems.push(`console: ${message.text()}`);
        }
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    const { route, ...bridge } = config;
    // route: [pattern, handler] for the page's own requests, e.g. to hold its
    // fonts; a held request holds the document's load too.
    if (route) await page.route(...route);
    await page.addInitScript(install_mock_bridge, { replies: {}, ...bridge });
    await page.goto(base_url, route ? { waitUntil: 'commit' } : {});
    page.problems = problems;
    return page;
}

// Nothing broke the policy and nothing failed in the page.
export async function page_problems(page) {
    const violations = await page.evaluate(() => window.__mock?.violations ?? []);
    return [...page.problems, ...violations.map((v) => `policy: ${v}`)];
}

export const calls = (page) => page.evaluate(() => window.__mock.calls);
export const command_names = async (page) => (await calls(page)).map((c) => c.command);

// How long anything the page or the browser must do may take before a test gives
// up: on two busy cores beside the native tests the page can take many seconds
// for what it does at once when idle, so this only ends a test that is stuck.
export const generous_ms = 600000;
export async function until(page, predicate, arg) {
    await page.waitForFunction(predicate, arg, { timeout: generous_ms });
}

// The start-up is over: after its first catalog load the page has read the
// back end's state again (it does whenever its first read succeeded).
export async function started_up(page) {
    await until(page, () => {
        const names = window.__mock.calls.map((c) => c.command);
        const after = names.indexOf('auth_capabilities');
        return after >= 0 && names.indexOf('bootstrap', after) > after;
    });
}

export async function text_of(page, selector) {
    return (await page.locator(selector).first().textContent())?.trim();
}

// Nothing broke the policy or failed in the page; then the page is closed.
export async function finish(page) {
    assert.deepEqual(await page_problems(page), []);
    await page.close();
}
