import { render } from 'preact';
import { App } from './app';
import './style.css';

const root = document.getElementById('app');
if (root) {
    render(<App />, root);
    // A page that goes away tears down like an unmounted root: a Discord wait is
    // cancelled and the event subscriptions are undone.
    addEventListener('pagehide', (event) => {
        if (!event.persisted) render(null, root);
    });
}
