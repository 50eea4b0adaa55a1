// The page's one modal dialog. Its three bodies (settings, memory, help) are
// drawn here; the frame already opens and closes it by `dialogKind`.
import { useEffect, useRef } from 'preact/hooks';
import { PixelIcon } from './icons';
import { font_licenses } from './licenses';
import type { Store } from './store';

export function PageDialog({ store }: { store: Store }) {
    const s = store.state;
    const ref = useRef<HTMLDialogElement>(null);
    useEffect(() => {
        const dialog = ref.current;
        if (!dialog) return;
        if (s.dialogKind !== null && !dialog.open) dialog.showModal();
        if (s.dialogKind === null && dialog.open) dialog.close();
    }, [s.dialogKind]);

    const close = () => store.set({ dialogKind: null });
    const heading =
        s.dialogKind === 'memory' && s.memoryStatus
            ? 'Подберём память за тебя'
            : s.dialogKind === 'settings'
              ? 'Настройки'
              : 'Как начать играть';
    return (
        <dialog
            ref={ref}
            class="page-dialog"
            aria-labelledby="dialog-title"
            onCancel={(event) => {
                event.preventDefault();
                close();
            }}
        >
            <button type="button" class="icon-button dialog-close" aria-label="Закрыть окно" onClick={close}>
                <PixelIcon name="close" />
            </button>
            {s.dialogKind !== null && s.errorText !== '' && (
                <p class="message error" role="alert">
                    {s.errorText}
                </p>
            )}
            <h2 id="dialog-title">{heading}</h2>
            {(s.dialogKind === 'help' || s.dialogKind === null) && (
                <details class="font-licenses">
                    <summary>Лицензии шрифтов</summary>
                    {font_licenses.map((license) => (
                        <pre key={license.font}>{license.text}</pre>
                    ))}
                </details>
            )}
            {s.dialogKind !== null && s.errorText !== '' && (
                <p class="message error" role="alert">
                    {s.errorText}
                </p>
            )}
        </dialog>
    );
}
