// The page's one modal dialog, opened and closed by `dialogKind`, with its
// three bodies: the memory choice before a launch, the settings and the help.
import { useEffect, useRef } from 'preact/hooks';
import { auto_memory_and_launch, check_for_update, run_play_action, save_settings } from './actions';
import { format_gb } from './format';
import { PixelIcon } from './icons';
import { font_licenses } from './licenses';
import { derive, type Store } from './store';
import type { MemoryStatus } from './types';

// The system the launcher is built for, which the memory texts name.
const system_name = 'Linux';

export const slider_min_mb = 2048;
export const slider_max_mb = 16384;
export const slider_step_mb = 512;

// Where the thumb's middle is, for the track's fill: the 16 px thumb travels
// the track's width less its own.
function slider_fill(mb: number): string {
    const ratio = (mb - slider_min_mb) / (slider_max_mb - slider_min_mb);
    return `calc(8px + (100% - 16px) * ${ratio.toFixed(4)})`;
}

function MemoryBody({ store, memory }: { store: Store; memory: MemoryStatus }) {
    const s = store.state;
    return (
        <div class="dialog-body memory-body">
            <p class="dialog-kicker">ПАМЯТЬ ДЛЯ ИГРЫ</p>
            <h2 id="dialog-title">Подберём память за тебя</h2>
            <p class="dialog-text">
                {`Сохранённый лимит — ${format_gb(memory.selectedMb)}. ` +
                    (memory.warning === 'low'
                        ? 'Для этой сборки этого может не хватить.'
                        : `Сейчас такой лимит может оставить слишком мало памяти ${system_name} и модам.`)}
            </p>
            <p class="dialog-hint">
                {(memory.canAutoLaunch
                    ? `Рекомендуем ${format_gb(memory.recommendedMb)}.`
                    : 'Для рекомендованного лимита сначала закрой тяжёлые программы.') +
                    ' Автоматический режим проверяет свободную память перед каждым запуском. Качество графики сохраняется.'}
            </p>
            <div class="dialog-actions">
                <button
                    type="button"
                    class="play-button memory-auto"
                    disabled={s.preparing || !memory.canAutoLaunch}
                    onClick={() => void auto_memory_and_launch(store)}
                >
                    Подобрать память и запустить
                </button>
                <button
                    type="button"
                    class="secondary-button memory-keep"
                    disabled={s.preparing}
                    onClick={() => {
                        store.set({ dialogKind: null });
                        void run_play_action(store, { ignoreWarning: true });
                    }}
                >
                    Оставить мой лимит и запустить
                </button>
            </div>
        </div>
    );
}

function SettingsBody({ store }: { store: Store }) {
    const s = store.state;
    const b = s.bootstrapData;
    const recommended = s.memoryStatus ? `Сейчас рекомендуем ${format_gb(s.memoryStatus.recommendedMb)}.` : null;
    const version_line =
        `Лаунчер ${b ? b.version : ''}. ` +
        (s.updateCheck && s.updateCheck.available === false
            ? 'Установлена актуальная версия.'
            : 'Обновления проверяются автоматически при открытии.');
    return (
        <div class="dialog-body settings-body">
            <p class="dialog-kicker">КОМФОРТНАЯ ИГРА</p>
            <h2 id="dialog-title">Настройки</h2>
            <p class="dialog-text">Java и версии модов лаунчер подберёт сам.</p>
            <label class="field-label" id="memory-label" for="memory-mode">
                Память для Minecraft
            </label>
            <select
                id="memory-mode"
                value={s.draftAutomaticMemory ? 'automatic' : 'manual'}
                onChange={(event) => store.set({ draftAutomaticMemory: event.currentTarget.value === 'automatic' })}
            >
                <option value="automatic">Автоматически — рекомендуется</option>
                <option value="manual">Мой лимит</option>
            </select>
            {s.draftAutomaticMemory ? (
                <p class="dialog-hint memory-hint">
                    {(recommended ?? 'Проверим свободную память перед запуском.') +
                        ` Для ПК с 16 ГБ обычно выделяется 6–8 ГБ. Лаунчер оставляет запас ${system_name} и модам; графика не меняется.`}
                </p>
            ) : (
                <>
                    {/* The label above names the slider too: it is shown once. */}
                    <div class="range-row">
                        <output class="range-value" for="memory">
                            {`${(s.draftRamMb / 1024).toFixed(1)} ГБ`}
                        </output>
                    </div>
                    <input
                        id="memory"
                        type="range"
                        aria-labelledby="memory-label"
                        min={slider_min_mb}
                        max={slider_max_mb}
                        step={slider_step_mb}
                        value={s.draftRamMb}
                        style={{ '--fill': slider_fill(s.draftRamMb) }}
                        onInput={(event) => store.set({ draftRamMb: event.currentTarget.valueAsNumber })}
                    />
                    <p class="dialog-hint memory-hint">
                        {(recommended ?? 'Для ПК с 16 ГБ обычно достаточно 6–8 ГБ.') +
                            ' Это максимальный лимит игры, а не вся оперативная память ПК. Слишком большой лимит тоже может вызвать вылет.'}
                    </p>
                </>
            )}
            <label class="field-label" for="directory">
                Папка игровых данных
            </label>
            <input id="directory" class="directory-field" readOnly value={b ? b.dataDirectory : 'Загрузка…'} />
            <p class="dialog-hint">Сборки хранятся отдельно. Миры и скриншоты сохраняются при обновлении.</p>
            <p class="dialog-hint version-hint">{version_line}</p>
            {s.updateError !== '' && (
                <p class="dialog-hint update-error" role="alert">
                    {s.updateError}
                </p>
            )}
            <div class="dialog-actions">
                <button
                    type="button"
                    class="secondary-button update-check"
                    disabled={s.updateInstalling || s.updateChecking || s.preparing || s.accountBusy}
                    onClick={() => void check_for_update(store)}
                >
                    Проверить обновление лаунчера
                </button>
                <button type="button" class="play-button settings-save" onClick={() => void save_settings(store)}>
                    <PixelIcon name="check" size={18} />
                    Сохранить настройки
                </button>
            </div>
        </div>
    );
}

function HelpBody({ store }: { store: Store }) {
    const s = store.state;
    const d = derive(s);
    const steps = [
        ['01', 'Войди в аккаунт ZOLVANTIA.'],
        ['02', 'Выбери сервер на главной.'],
        ['03', 'Нажми «Играть».'],
    ];
    return (
        <div class="dialog-body help-body">
            <p class="dialog-kicker">ВСЁ ПРОСТО</p>
            <h2 id="dialog-title">Как начать играть</h2>
            <ol class="help-steps">
                {steps.map(([number, text]) => (
                    <li key={number}>
                        <span class="help-number">{number}</span>
                        <span>{text}</span>
                    </li>
                ))}
            </ol>
            <p class="dialog-text">
                Лаунчер проверит актуальность сборки, скачает недостающие файлы и подготовит Java. Твои миры, скриншоты и
                настройки управления останутся на месте.
            </p>
            {s.bootstrapData?.development === true && (
                <>
                    <p class="dialog-hint">
                        Проект готовится к запуску. Пока можно познакомиться с интерфейсом и настроить память для игры.
                    </p>
                    <details class="diagnostics">
                        <summary>Диагностика разработки</summary>
                        <p class="dialog-hint">
                            Локальная проверка скачивания подписанного тестового файла. Игровые файлы в неё не входят.
                        </p>
                        <button
                            type="button"
                            class="secondary-button delivery-check"
                            disabled={!s.catalogVerified || s.preparing || d.gameRunning}
                            onClick={() => {
                                store.set({ dialogKind: null });
                                void run_play_action(store, { install: true });
                            }}
                        >
                            Проверить доставку тестового файла
                        </button>
                    </details>
                </>
            )}
            <details class="font-licenses">
                <summary>Лицензии шрифтов</summary>
                {font_licenses.map((license) => (
                    <pre key={license.font}>{license.text}</pre>
                ))}
            </details>
        </div>
    );
}

export function PageDialog({ store }: { store: Store }) {
    const s = store.state;
    const ref = useRef<HTMLDialogElement>(null);
    useEffect(() => {
        const dialog = ref.current;
        if (!dialog) return;
        if (s.dialogKind !== null && !dialog.open) dialog.showModal();
        if (s.dialogKind === null && dialog.open) dialog.close();
    }, [s.dialogKind]);

    // The close button, Escape and a close from elsewhere all end the same way.
    const close = () => store.set({ dialogKind: null });
    const error =
        s.dialogKind !== null && s.errorText !== '' ? (
            <p class="message error" role="alert">
                {s.errorText}
            </p>
        ) : null;
    const body =
        s.dialogKind === 'memory' && s.memoryStatus ? (
            <MemoryBody store={store} memory={s.memoryStatus} />
        ) : s.dialogKind === 'settings' ? (
            <SettingsBody store={store} />
        ) : (
            <HelpBody store={store} />
        );
    return (
        <dialog
            ref={ref}
            class="page-dialog"
            aria-labelledby="dialog-title"
            onCancel={(event) => {
                event.preventDefault();
                close();
            }}
            onClose={() => {
                if (store.state.dialogKind !== null) close();
            }}
        >
            <button type="button" class="icon-button dialog-close" aria-label="Закрыть окно" onClick={close}>
                <PixelIcon name="close" />
            </button>
            <div class="dialog-scroll">
                {error}
                {body}
                {error}
            </div>
        </dialog>
    );
}
