// The page's frame: its own title bar, the navigation of the areas, the update
// banner and the content of the chosen area.
import { h } from './dom';
import { t } from './i18n';
import { invoke } from './ipc';
import type { Screen } from './screens';
import type { UpdateState, UpdateWatcher } from './update';

export interface Frame {
  root: HTMLElement;
  current(): Screen | undefined;
  showUpdate(state: UpdateState): void;
}

function titleBar(onError: (message: string) => void): HTMLElement {
  const close = h('button', { class: 'titlebar-close', type: 'button', title: t.close, 'aria-label': t.close }, '✕');
  // The close button ends the program cleanly, whatever the tray setting says.
  close.addEventListener('click', () => {
    invoke<null>('quit_app_cleanly').catch((e: Error) => onError(t.closeFailed + e.message));
  });
  return h(
    'header',
    { class: 'titlebar' },
    h('img', { src: '/app-icon.png', alt: '', class: 'titlebar-icon' }),
    h('span', { class: 'titlebar-title' }, t.appTitle),
    close,
  );
}

export function createFrame(screens: Screen[], updater: UpdateWatcher): Frame {
  const content = h('main', { class: 'content' });
  const notice = h('div', { class: 'notice', role: 'status', hidden: true });
  const banner = h('div', { class: 'update-banner', hidden: true });
  const nav = h('nav', { class: 'nav', 'aria-label': t.navLabel });
  let active: Screen | undefined;

  const showNotice = (message: string) => {
    notice.textContent = message;
    notice.hidden = !message;
  };

  function select(screen: Screen): void {
    active?.unmount?.();
    active = screen;
    for (const b of nav.querySelectorAll('button')) b.classList.toggle('active', b.dataset.screen === screen.id);
    const area = h('section', { class: 'screen', 'data-screen': screen.id });
    content.replaceChildren(area);
    screen.mount(area);
  }

  for (const s of screens) {
    const b = h('button', { type: 'button', 'data-screen': s.id }, s.label);
    b.addEventListener('click', () => select(s));
    nav.append(b);
  }

  function showUpdate(state: UpdateState): void {
    banner.replaceChildren();
    banner.hidden = false;
    switch (state.kind) {
      case 'offer': {
        const install = h('button', { type: 'button', class: 'primary' }, t.updateInstall);
        install.addEventListener('click', () => void updater.accept());
        const later = h('button', { type: 'button' }, t.updateLater);
        later.addEventListener('click', () => updater.dismiss());
        banner.append(h('span', {}, t.updateAvailable(state.version)), install, later);
        break;
      }
      case 'found':
        banner.append(h('span', {}, t.updateFound(state.version)));
        break;
      case 'installing':
        banner.append(h('span', {}, t.updateInstalling), h('progress', { class: 'update-progress' }));
        break;
      case 'unreachable':
        banner.append(h('span', {}, t.updateUnreachable));
        setTimeout(() => (banner.hidden = true), 6000);
        break;
      case 'failed':
        banner.append(h('span', {}, t.updateFailed + state.message));
        break;
      case 'checking':
      case 'idle':
        banner.hidden = true;
        break;
    }
  }

  const root = h(
    'div',
    { class: 'frame' },
    titleBar(showNotice),
    banner,
    notice,
    h('div', { class: 'body' }, nav, content),
  );
  if (screens[0]) select(screens[0]);
  return { root, current: () => active, showUpdate };
}
