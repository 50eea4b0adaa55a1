// The development catalog of the page's preview: signing with the development
// key and a small loopback server that answers GET /catalog.json with a signed
// envelope and the cross-origin headers a browser page on another port needs.
//
// development-key.pem is a development fixture: it signs only catalogs for the
// preview on the loopback interface. Its public half is trusted by the page's
// preview mode and by nothing else; the launcher never sees it.
import { createPrivateKey, createPublicKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export const development_key_path = join(here, 'development-key.pem');
export const preview_port = 8787;
export const preview_host = '127.0.0.1';

export function load_key(path = development_key_path) {
    return createPrivateKey(readFileSync(path));
}

// The raw 32-byte public key in base64: the tail of its DER form.
export function public_key_base64(key) {
    const der = createPublicKey(key).export({ format: 'der', type: 'spki' });
    return der.subarray(der.length - 32).toString('base64');
}

// An envelope over the catalog's JSON bytes exactly as written here.
export function sign_envelope(catalog, key) {
    const bytes = Buffer.from(typeof catalog === 'string' ? catalog : JSON.stringify(catalog), 'utf8');
    return {
        payload: bytes.toString('base64'),
        signature: sign(null, bytes, key).toString('base64'),
    };
}

function server(fields) {
    return {
        id: fields.id,
        name: fields.name,
        description: fields.description,
        tag: fields.tag,
        address: fields.address ?? '127.0.0.1:25565',
        manifestUrl: `http://127.0.0.1:8787/manifests/${fields.id}.json`,
        manifestSha256: '0'.repeat(64),
        releaseId: fields.releaseId,
        playable: fields.playable,
        minecraft: '1.21.1',
        loaderVersion: '21.1.252',
    };
}

// The sample the page falls back to when no development server answers.
export function sample_catalog() {
    return {
        schema: 1,
        sequence: 1,
        expiresAt: 0,
        servers: [
            server({
                id: 'mezhdumorye',
                name: 'Междуморье',
                description:
                    'Техномагия, дирижабли и летающие острова. Сервер готовится к первым игрокам: пока можно посмотреть сборку.',
                tag: 'СКОРО',
                releaseId: 'preview-alpha-1',
                playable: false,
            }),
        ],
    };
}

// What the development server answers by default: valid for a day from now.
export function development_catalog(now_ms = Date.now()) {
    return {
        schema: 1,
        sequence: 2,
        expiresAt: Math.floor(now_ms / 1000) + 24 * 60 * 60,
        servers: [
            server({
                id: 'mezhdumorye',
                name: 'Междуморье',
                description: 'Техномагия, дирижабли и летающие острова. Механизмы Create и чары Ars Nouveau.',
                tag: 'DEV',
                releaseId: 'dev-alpha-2',
                playable: true,
            }),
            server({
                id: 'skyforge',
                name: 'Небесная кузня',
                description: 'Профиль доставки сборки без игрового сервера.',
                tag: 'TEST',
                releaseId: 'skyforge-dev',
                playable: false,
            }),
        ],
    };
}

// Starts the server. `options.body()` gives the response text (default: the
// development catalog signed with `options.key`); `options.status` overrides
// the status. Fails when the port is taken, naming it.
export async function start_catalog_server(options = {}) {
    const host = options.host ?? preview_host;
    const port = options.port ?? preview_port;
    const key = options.key ?? load_key();
    const body = options.body ?? (() => JSON.stringify(sign_envelope(development_catalog(), key)));
    const requests = [];
    const http = createServer((request, response) => {
        requests.push(`${request.method} ${request.url}`);
        const cors = {
            'Access-Control-Allow-Origin': '*',
            'Access-Control-Allow-Methods': 'GET, OPTIONS',
            'Access-Control-Allow-Headers': '*',
            // Lets a page served from a non-loopback address reach the loopback server.
            'Access-Control-Allow-Private-Network': 'true',
            'Cache-Control': 'no-store',
        };
        if (request.method === 'OPTIONS') {
            response.writeHead(204, cors);
            response.end();
            return;
        }
        const path = new URL(request.url, `http://${host}`).pathname;
        if (request.method !== 'GET' || path !== '/catalog.json') {
            response.writeHead(404, cors);
            response.end();
            return;
        }
        response.writeHead(options.status ?? 200, { ...cors, 'Content-Type': 'application/json; charset=utf-8' });
        response.end(body());
    });
    await new Promise((resolve, reject) => {
        http.once('error', (error) =>
            reject(
                error.code === 'EADDRINUSE'
                    ? new Error(`the preview catalog port ${host}:${port} is taken by another program`)
                    : error,
            ),
        );
        http.listen(port, host, resolve);
    });
    return {
        url: `http://${host}:${port}/catalog.json`,
        requests,
        close: () =>
            new Promise((resolve) => {
                http.close(() => resolve());
                http.closeAllConnections();
            }),
    };
}
