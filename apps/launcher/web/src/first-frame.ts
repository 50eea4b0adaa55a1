// The page's first frame. The window shows the page's plain colour until the
// page can be drawn whole: with the start-up's data, in its own two fonts and
// with its pictures ready. A player then never sees fallback fonts, the
// placeholder version or a picture that pops in.
import hero_url from 'gen:hero-islands-pixel.png';
import grass_url from 'gen:tile-grass.png';
import ground_url from 'gen:tile-ground.png';
import torch_url from 'gen:tile-torch.png';
import wood_url from 'gen:tile-wood.png';

// The longest the page waits for its data, counted from the page's start: a
// catalog that keeps the network waiting longer is shown as loading.
export const first_frame_limit_ms = 1500;

// Held for the life of the page, so that what they loaded stays at hand.
const pictures: HTMLImageElement[] = [];

// Settles once the page's style sheet is in, loaded or failed. WebKit may run
// this module while the style sheet after it in the document still loads, and
// until it is in, document.fonts knows none of the page's font faces: a load
// asked for then finds nothing and settles at once, and the first frame would
// be drawn in fallback fonts while its faces load. The document's load comes
// after every style sheet too, so a sheet that failed before this looked ends
// the wait as well.
function style_sheets_in(): Promise<void> {
    const loading = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter(
        (link) => link.sheet === null,
    );
    if (loading.length === 0 || document.readyState === 'complete') return Promise.resolve();
    const each = loading.map(
        (link) =>
            new Promise<void>((resolve) => {
                link.addEventListener('load', () => resolve(), { once: true });
                link.addEventListener('error', () => resolve(), { once: true });
            }),
    );
    const document_loaded = new Promise<void>((resolve) => addEventListener('load', () => resolve(), { once: true }));
    return Promise.race([Promise.all(each).then(() => undefined), document_loaded]);
}

// Starts loading both fonts (their Latin and Cyrillic files, once the style
// sheet that names them is in) and every picture of the first frame; settles
// when all are loaded, or failed to.
export function load_look(): Promise<void> {
    const sample = 'AaЖж0';
    const fonts = style_sheets_in().then(() =>
        Promise.allSettled(
            ['20px "Tiny5"', '14px "Press Start 2P"'].map((font) => document.fonts.load(font, sample)),
        ),
    );
    const decoded = [hero_url, ground_url, wood_url, grass_url, torch_url].map((url) => {
        const picture = new Image();
        picture.src = url;
        pictures.push(picture);
        return picture.decode();
    });
    return Promise.allSettled([fonts, ...decoded]).then(() => undefined);
}

// Settles at the limit: the page's own clock starts with its load.
export function first_frame_limit(): Promise<void> {
    return new Promise((resolve) => setTimeout(resolve, Math.max(0, first_frame_limit_ms - performance.now())));
}
