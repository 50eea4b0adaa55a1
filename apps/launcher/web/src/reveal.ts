// Brings a message into view, a frame after the screen shows it, whenever its
// text changes: the answer to what the player did is never left below the
// window's edge, wherever the page puts it.
import { useEffect, useRef } from 'preact/hooks';

export function use_revealed<T extends HTMLElement>(text: string, shown: boolean) {
    const ref = useRef<T>(null);
    useEffect(() => {
        if (text === '' || !shown) return undefined;
        const frame = requestAnimationFrame(() => ref.current?.scrollIntoView({ block: 'nearest' }));
        return () => cancelAnimationFrame(frame);
    }, [text, shown]);
    return ref;
}
