// The two fonts' licence texts (their notice line and the SIL Open Font
// License 1.1), as their packages ship them; shown in the help dialog.
import press_start_2p from '@fontsource/press-start-2p/LICENSE';
import tiny5 from '@fontsource/tiny5/LICENSE';

// The files are broken into lines of about 70 characters for a terminal. The
// dialog is narrower, so each paragraph becomes one line again and wraps only
// once, at the dialog's width. Short lines (titles, rules, the ends of
// paragraphs) and the numbered conditions keep their own lines.
export function reflow(text: string): string {
    const lines = text.replace(/\r\n/g, '\n').split('\n');
    let out = '';
    lines.forEach((line, i) => {
        const next = lines[i + 1] ?? '';
        const rule = (l: string) => /^-+$/.test(l.trim());
        const joins =
            line.trim().length >= 50 && !rule(line) && next.trim() !== '' && !rule(next) && !/^\s*\d+\)/.test(next);
        out += joins ? `${line.trimEnd()} ` : i + 1 < lines.length ? `${line}\n` : line;
    });
    return out;
}

export const font_licenses: { font: string; text: string }[] = [
    { font: 'Press Start 2P', text: reflow(press_start_2p) },
    { font: 'Tiny5', text: reflow(tiny5) },
];
