// The account view. Sign-in, registration and skins are drawn here; for now the
// view shows its heading and the session it knows of.
import type { Store } from './store';

export function AccountView({ store }: { store: Store }) {
    const s = store.state;
    const profile = s.bootstrapData?.profile ?? null;
    return (
        <section class="account-page" aria-label="Аккаунт ZOLVANTIA">
            <p class="kicker">ZOLV ID</p>
            <h1>Твой аккаунт.</h1>
            <p class="lead">Сохрани своё имя. Входи на серверы с одним игровым профилем.</p>
            <div class="account-surface">
                {profile ? <h2>{profile.name}</h2> : <h2>С возвращением.</h2>}
                {s.errorText !== '' && (
                    <p class="account-error" role="alert">
                        {s.errorText}
                    </p>
                )}
                {s.noticeText !== '' && (
                    <p class="account-notice" role="status">
                        {s.noticeText}
                    </p>
                )}
            </div>
        </section>
    );
}
