// The development catalog server of the page's preview:
//   node tools/preview-catalog/server.mjs [--port 8787]
// Serves a catalog signed with the development key on 127.0.0.1 until stopped.
import { preview_port, start_catalog_server } from './catalog.mjs';

const i = process.argv.indexOf('--port');
const port = i >= 0 ? Number(process.argv[i + 1]) : preview_port;
try {
    const server = await start_catalog_server({ port });
    console.log(`preview catalog: ${server.url}`);
} catch (error) {
    console.error(`preview catalog: ${error.message}`);
    process.exit(1);
}
