// Draws the page's pictures: the hero landscape (661 by 265, RGB) and the
// 16-by-16 tiles. Everything is drawn from a fixed seed, so a build always
// produces the same bytes and the same content hashes.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { encode_png } from './png.mjs';

function rng(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const hex = (h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));
const bayer = [
    [0, 8, 2, 10],
    [12, 4, 14, 6],
    [3, 11, 1, 9],
    [15, 7, 13, 5],
];
const dither = (x, y) => (bayer[y & 3][x & 3] + 0.5) / 16;

class Canvas {
    constructor(width, height, channels) {
        this.width = width;
        this.height = height;
        this.channels = channels;
        this.data = new Uint8Array(width * height * channels);
    }
    set(x, y, c, alpha = 255) {
        x = Math.round(x);
        y = Math.round(y);
        if (x < 0 || y < 0 || x >= this.width || y >= this.height) return;
        const i = (y * this.width + x) * this.channels;
        this.data[i] = c[0];
        this.data[i + 1] = c[1];
        this.data[i + 2] = c[2];
        if (this.channels === 4) this.data[i + 3] = alpha;
    }
    get(x, y) {
        const i = (y * this.width + x) * this.channels;
        return [this.data[i], this.data[i + 1], this.data[i + 2]];
    }
    rect(x, y, w, h, c, alpha = 255) {
        for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) this.set(x + i, y + j, c, alpha);
    }
    // Ordered-dither blend towards a colour: keeps the picture to flat pixel colours.
    blend(x, y, c, t) {
        if (x < 0 || y < 0 || x >= this.width || y >= this.height) return;
        if (t <= 0) return;
        const base = this.get(x, y);
        const steps = 3;
        const level = Math.floor(t * steps + dither(x, y));
        if (level <= 0) return;
        this.set(x, y, mix(base, c, Math.min(1, level / steps)));
    }
}

// 1-D value noise for ridges and jagged edges.
function noise1(seed) {
    const r = rng(seed);
    const points = Array.from({ length: 512 }, () => r());
    return (x) => {
        const i = Math.floor(x);
        const f = x - i;
        const a = points[((i % 512) + 512) % 512];
        const b = points[(((i + 1) % 512) + 512) % 512];
        const s = f * f * (3 - 2 * f);
        return a + (b - a) * s;
    };
}

function draw_hero() {
    const W = 661;
    const H = 265;
    const c = new Canvas(W, H, 3);
    const r = rng(20261216);

    // Sky: a sunset in flat bands with dithered seams.
    const stops = ['#1b1a3a', '#2e2550', '#4b2f62', '#7c3a69', '#b24f62', '#dc7148', '#f1a04f', '#f8cf7a'].map(hex);
    const stop_at = [0.0, 0.14, 0.28, 0.42, 0.54, 0.64, 0.73, 0.82];
    for (let y = 0; y < H; y++) {
        const t = y / H;
        let k = 0;
        while (k < stop_at.length - 2 && t > stop_at[k + 1]) k++;
        const local = Math.min(1, Math.max(0, (t - stop_at[k]) / (stop_at[k + 1] - stop_at[k])));
        for (let x = 0; x < W; x++) c.set(x, y, local > dither(x, y) ? stops[k + 1] : stops[k]);
    }
    // Stars in the upper sky.
    for (let i = 0; i < 70; i++) {
        const x = Math.floor(r() * W);
        const y = Math.floor(r() * H * 0.3);
        c.set(x, y, r() < 0.3 ? hex('#fff3d6') : hex('#c9b8e0'));
    }

    // The sun, with the stripes of an old sunset picture across its lower half.
    const sun = { x: 250, y: 168, r: 34 };
    for (let y = sun.y - sun.r; y <= sun.y + sun.r; y++) {
        for (let x = sun.x - sun.r; x <= sun.x + sun.r; x++) {
            const d = Math.hypot(x - sun.x, y - sun.y);
            const dy = y - sun.y;
            if (dy > 4 && (dy % 7) < 2 + Math.floor(dy / 10)) continue;
            if (d <= sun.r) c.set(x, y, d < sun.r - 6 ? hex('#fff1bf') : hex('#ffdc86'));
            else if (d <= sun.r + 10) c.blend(x, y, hex('#ffc46e'), 0.5 * (1 - (d - sun.r) / 10));
        }
    }

    // Clouds: stacked flat slabs, lit from below by the sun.
    const cloud = (cx, cy, w) => {
        const slabs = [
            [0.2, 0, 0.45],
            [0.05, 3, 0.8],
            [0, 6, 1],
            [0.15, 9, 0.75],
        ];
        for (const [off, dy, frac] of slabs) {
            const x0 = Math.round(cx + off * w);
            const len = Math.round(w * frac);
            for (let j = 0; j < 3; j++) {
                const col = dy === 0 && j === 0 ? '#f6b49a' : dy >= 9 ? '#e98f6d' : '#c56c82';
                for (let i = 0; i < len; i++) c.set(x0 + i, cy + dy + j, hex(col));
            }
        }
        for (let i = 0; i < w * 0.8; i++) c.set(Math.round(cx + 0.1 * w + i), cy + 12, hex('#ffcf8a'));
    };
    cloud(40, 38, 90);
    cloud(170, 96, 70);
    cloud(360, 30, 110);
    cloud(395, 150, 60);
    cloud(520, 62, 80);

    // Far mountains and hills, fading into the haze.
    const ridge = (seed, base, amp, scale, col, haze) => {
        const n = noise1(seed);
        const n2 = noise1(seed + 7);
        for (let x = 0; x < W; x++) {
            const top = Math.round(base - amp * (0.65 * n(x / scale) + 0.35 * n2(x / (scale / 3))));
            for (let y = top; y < H; y++) {
                c.set(x, y, col);
                c.blend(x, y, hex('#f0a070'), haze * Math.max(0, 1 - (y - top) / 40));
            }
        }
    };
    ridge(11, 196, 44, 60, hex('#6d4a78'), 0.35);
    ridge(12, 212, 30, 40, hex('#4c3a64'), 0.2);

    // Misty forest valley: three rows of pines, farthest first.
    const pine = (x, base, h, col, light) => {
        for (let j = 0; j < h; j++) {
            const half = Math.floor(((j + 2) / h) * (h * 0.32)) - ((j % 4 === 0 && j > 2) ? 1 : 0);
            for (let i = -half; i <= half; i++) c.set(x + i, base - h + j, i < 0 && light ? light : col);
        }
        c.set(x, base, col);
    };
    const forest = (seed, base, count, hmin, hmax, col, light, fill) => {
        const fr = rng(seed);
        for (let i = 0; i < count; i++) {
            const x = Math.floor(fr() * W);
            pine(x, base + Math.floor(fr() * 6), hmin + Math.floor(fr() * (hmax - hmin)), col, light);
        }
        for (let y = base + 3; y < H; y++) for (let x = 0; x < W; x++) c.set(x, y, fill);
    };
    forest(21, 214, 120, 10, 20, hex('#4d4f6a'), null, hex('#4d4f6a'));
    for (let y = 200; y < 232; y++) for (let x = 0; x < W; x++) c.blend(x, y, hex('#d9a7a8'), 0.55 * (1 - Math.abs(y - 214) / 18));
    forest(22, 232, 110, 14, 26, hex('#2c3f44'), hex('#3a524f'), hex('#2c3f44'));
    for (let y = 222; y < 246; y++) for (let x = 0; x < W; x++) c.blend(x, y, hex('#c99aa6'), 0.4 * (1 - Math.abs(y - 234) / 12));
    forest(23, 252, 90, 18, 34, hex('#1a2a24'), hex('#24392d'), hex('#1a2a24'));

    // Floating islands: a grassy top over a jagged, tapering rock.
    const island = (cx, cy, w, seed, trees) => {
        const n = noise1(seed);
        const depth = Math.round(w * 0.55);
        const half = w / 2;
        for (let j = 0; j < depth; j++) {
            const t = j / depth;
            const hw = half * Math.pow(1 - t, 0.9) * (0.85 + 0.3 * n(j / 3));
            const shift = (n(j / 5 + 9) - 0.5) * 4 * t;
            for (let i = Math.round(-hw + shift); i <= Math.round(hw + shift); i++) {
                const side = (i - shift) / Math.max(1, hw);
                let col = side > 0.35 ? '#3b2f37' : side < -0.5 ? '#8a6a58' : '#5e4a48';
                if ((j + Math.floor(i / 3)) % 7 === 0) col = '#4a3b40';
                if (j < 3) col = j === 0 ? '#6e5246' : '#574338';
                c.set(cx + i, cy + 3 + j, hex(col));
            }
        }
        for (let i = Math.round(-half - 1); i <= Math.round(half + 1); i++) {
            const edge = Math.abs(i) > half - 2;
            c.set(cx + i, cy, hex(edge ? '#7fae52' : '#a3c864'));
            c.set(cx + i, cy + 1, hex('#6f9c48'));
            c.set(cx + i, cy + 2, hex(i % 3 === 0 ? '#4c7a3a' : '#5d8a45'));
            if (i % 5 === 0) c.set(cx + i, cy + 3, hex('#4c7a3a'));
        }
        const tr = rng(seed * 3);
        for (let k = 0; k < trees; k++) {
            const tx = Math.round(cx + (tr() - 0.5) * (w - 10));
            const th = 6 + Math.floor(tr() * 7);
            for (let j = 0; j < 3; j++) c.set(tx, cy - 1 - j, hex('#4a3324'));
            const rad = Math.max(2, Math.floor(th / 2.5));
            for (let y = -rad; y <= rad; y++) {
                for (let x = -rad; x <= rad; x++) {
                    if (x * x + y * y > rad * rad + 1) continue;
                    const lit = x + y < -1;
                    c.set(tx + x, cy - 3 - rad + y - Math.floor(th / 4), hex(lit ? '#5f9a4a' : '#2f5e35'));
                }
            }
        }
        return { depth };
    };
    island(92, 112, 84, 31, 5);
    const big = island(452, 118, 96, 33, 6);
    island(300, 64, 58, 32, 3);
    island(188, 150, 26, 34, 1);
    island(560, 36, 30, 35, 1);
    // A thin waterfall from the biggest island, lost in the haze below.
    for (let y = 121; y < 121 + big.depth + 60; y++) {
        const fade = (y - 121) / (big.depth + 60);
        for (let x = 478; x < 481; x++) {
            if (fade > 0.5 && dither(x, y) < fade - 0.3) continue;
            c.set(x, y, hex(x === 479 ? '#e6f4f7' : '#8fc6dc'));
        }
    }

    // The cliff at the right, dark against the sunset.
    const cn = noise1(41);
    const cliff_top = (x) => Math.round(128 + 6 * cn(x / 9));
    for (let x = 512; x < W; x++) {
        const face = x < 548 ? Math.round(128 + (548 - x) * 3.8 + 6 * cn(x / 2)) : cliff_top(x);
        const top = Math.max(face, cliff_top(x));
        for (let y = top; y < H; y++) {
            let col = (x + y * 2) % 23 < 2 ? '#2d2530' : '#3a3038';
            if (x < 548 && y - top < 3) col = '#6a4b3e';
            c.set(x, y, hex(col));
        }
        if (x >= 540) {
            c.set(x, top, hex('#8bb85a'));
            c.set(x, top + 1, hex('#5d8a45'));
            if (x % 4 !== 0) c.set(x, top + 2, hex('#41623a'));
        }
    }

    // The wooden house on the cliff, its windows lit.
    const hx = 582;
    const hy = cliff_top(600) - 1;
    const wall_h = 20;
    const wall_w = 40;
    for (let j = 0; j < wall_h; j++) {
        for (let i = 0; i < wall_w; i++) {
            let col = j % 4 === 3 ? '#5a3a22' : '#7a5232';
            if (i === 0 || i === wall_w - 1 || i === 13) col = '#4a3020';
            if (j >= wall_h - 3) col = (i + j) % 3 === 0 ? '#5c5a5e' : '#77747a';
            c.set(hx + i, hy - wall_h + j, hex(col));
        }
    }
    for (let j = 0; j < 16; j++) {
        for (let i = -j - 3; i <= wall_w + j + 2; i++) {
            const mid = wall_w / 2;
            if (Math.abs(i - mid) > j + 1 + mid / 16 * j * 0.1 && Math.abs(i - mid) > j * 1.5 + 2) continue;
            const col = Math.abs(i - mid) >= j * 1.5 ? '#5c3b2e' : j % 3 === 0 ? '#2a1f23' : '#3b2a2a';
            c.set(hx + i, hy - wall_h - 16 + j, hex(col));
        }
    }
    c.rect(hx + 30, hy - wall_h - 20, 4, 10, hex('#4b4548'));
    for (let k = 0; k < 5; k++) c.set(hx + 31 + (k % 2), hy - wall_h - 22 - k * 2, hex('#8b7e86'));
    const lit_window = (x, y, w, h) => {
        for (let yy = y - 6; yy < y + h + 6; yy++) {
            for (let xx = x - 8; xx < x + w + 8; xx++) {
                const d = Math.hypot(xx - (x + w / 2), yy - (y + h / 2));
                c.blend(xx, yy, hex('#ffb45a'), 0.35 * Math.max(0, 1 - d / 10));
            }
        }
        c.rect(x - 1, y - 1, w + 2, h + 2, hex('#3a2616'));
        c.rect(x, y, w, h, hex('#ffcf66'));
        c.rect(x + 1, y + 1, w - 2, h - 2, hex('#fff0b0'));
        c.rect(x + Math.floor(w / 2), y, 1, h, hex('#b07a3a'));
    };
    lit_window(hx + 4, hy - 15, 6, 6);
    lit_window(hx + 20, hy - 15, 6, 6);
    c.rect(hx + 31, hy - 12, 5, 9, hex('#2e1e14'));
    c.set(hx + 34, hy - 8, hex('#ffcf66'));

    // Torches on the cliff, each with a warm glow.
    const torch = (x, y) => {
        for (let yy = y - 16; yy < y + 12; yy++) {
            for (let xx = x - 14; xx < x + 14; xx++) {
                const d = Math.hypot(xx - x, yy - (y - 4));
                c.blend(xx, yy, hex('#ff9c45'), 0.5 * Math.max(0, 1 - d / 14));
            }
        }
        c.rect(x, y - 4, 1, 8, hex('#9a6942'));
        c.rect(x + 1, y - 4, 1, 8, hex('#cd9752'));
        c.rect(x - 1, y - 8, 4, 4, hex('#cc6630'));
        c.rect(x, y - 9, 2, 4, hex('#efa848'));
        c.rect(x, y - 7, 2, 2, hex('#ffdc7b'));
        c.set(x, y - 6, hex('#fff0b2'));
    };
    torch(hx - 8, hy - 3);
    torch(hx + wall_w + 8, hy - 3);
    torch(556, cliff_top(556) - 3);

    // Birds far away.
    for (const [bx, by] of [
        [330, 120],
        [340, 114],
        [352, 122],
        [150, 64],
    ]) {
        c.set(bx - 1, by - 1, hex('#2a1c30'));
        c.set(bx, by, hex('#2a1c30'));
        c.set(bx + 1, by - 1, hex('#2a1c30'));
    }

    // Kept at one picture pixel a pixel: the page scales it by whole factors,
    // and the small file decodes to a small bitmap.
    return encode_png(W, H, 3, c.data);
}

function tile(seed, paint) {
    const c = new Canvas(16, 16, 4);
    paint(c, rng(seed));
    return encode_png(16, 16, 4, c.data);
}

function blocks(c, r, colours, count, alpha) {
    for (let k = 0; k < count; k++) {
        const x = Math.floor(r() * 16);
        const y = Math.floor(r() * 16);
        const w = 1 + Math.floor(r() * 3);
        const h = 1 + Math.floor(r() * 2);
        const col = hex(colours[k % colours.length]);
        for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) c.set((x + i) % 16, (y + j) % 16, col, alpha);
    }
}

const tiles = {
    // Half-transparent, so the element's own colour shows through.
    'tile-ground.png': () =>
        tile(1, (c, r) => {
            c.rect(0, 0, 16, 16, hex('#252921'), 110);
            blocks(c, r, ['#2a2d25', '#20251e', '#303129'], 14, 230);
        }),
    'tile-wood.png': () =>
        tile(2, (c, r) => {
            c.rect(0, 0, 16, 16, hex('#3d3025'));
            for (let p = 0; p < 4; p++) {
                const y = p * 4;
                c.rect(0, y, 16, 3, hex(p % 2 ? '#47382a' : '#3d3025'));
                c.rect(0, y + 3, 16, 1, hex('#2e251f'));
                const seam = (p * 7 + 3) % 16;
                c.rect(seam, y, 1, 3, hex('#2e251f'));
                c.rect((seam + 2 + Math.floor(r() * 6)) % 16, y, 2 + Math.floor(r() * 3), 1, hex('#56412e'));
                c.rect((seam + 9) % 16, y + 1 + (p % 2), 3, 1, hex('#2e251f'));
            }
        }),
    'tile-grass.png': () =>
        tile(3, (c, r) => {
            c.rect(0, 0, 16, 16, hex('#a9bd76'), 150);
            blocks(c, r, ['#b2c57f', '#9aaf69'], 16, 255);
        }),
    'tile-torch.png': () =>
        tile(4, (c) => {
            c.rect(7, 7, 1, 9, hex('#9a6942'));
            c.rect(8, 7, 1, 9, hex('#cd9752'));
            c.rect(6, 3, 4, 4, hex('#cc6630'));
            c.rect(6, 2, 1, 1, hex('#cc6630'));
            c.rect(9, 1, 1, 2, hex('#cc6630'));
            c.rect(7, 2, 2, 4, hex('#efa848'));
            c.rect(7, 4, 2, 2, hex('#ffdc7b'));
            c.rect(7, 5, 1, 1, hex('#fff0b2'));
            c.rect(8, 1, 1, 1, hex('#efa848'));
        }),
};

export function write_art(dir) {
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'hero-islands-pixel.png'), draw_hero());
    for (const [name, make] of Object.entries(tiles)) writeFileSync(join(dir, name), make());
}

if (import.meta.url === `file://${process.argv[1]}`) {
    write_art(process.argv[2] ?? 'art-out');
}
