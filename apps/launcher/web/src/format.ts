import type { ProgressPayload } from './types';

// A memory amount in MB as gigabytes with at most one decimal: 8704 -> "8.5 ГБ",
// 10240 -> "10 ГБ".
export function format_gb(mb: number): string {
    const tenths = Math.round((mb / 1024) * 10);
    const whole = Math.trunc(tenths / 10);
    const rest = Math.abs(tenths % 10);
    const sign = tenths < 0 && whole === 0 ? '-' : '';
    return `${sign}${whole}${rest === 0 ? '' : `.${rest}`} ГБ`;
}

// The launch panel's percentage, capped at 100; null while the progress is
// indeterminate (no progress held or no total).
export function progress_percent(progress: ProgressPayload | null): number | null {
    if (!progress || !(progress.total > 0)) return null;
    return Math.min(100, Math.round((progress.completed / progress.total) * 100));
}

// "…alpha-7…" reads as "alpha.7"; anything else as it stands.
export function release_name(release_id: string): string {
    const match = /alpha-(\d+)/.exec(release_id);
    return match ? `alpha.${match[1]}` : release_id;
}

export function two_digits(count: number): string {
    return String(count).padStart(2, '0');
}
