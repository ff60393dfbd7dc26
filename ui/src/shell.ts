// The page's frame: its own title bar, the navigation of the areas, the update
// banner and the content of the chosen area. Banner and notices float over the
// content, so that nothing moves when they come or go.
import { h } from './dom';
import { onLanguageChange, t, twin } from './i18n';
import { invoke } from './ipc';
import type { Screen } from './screens';
import type { UpdateState, UpdateWatcher } from './update';

export interface Frame {
  root: HTMLElement;
  current(): Screen | undefined;
  showUpdate(state: UpdateState): void;
  /** A short notice over the content; it goes by itself after a while. */
  showNotice(message: string, failed?: boolean): void;
  /** Opens an area, after asking when the open one has unsaved changes; false when the user stays. */
  select(screen: Screen): boolean;
}

export interface FrameDeps {
  /** Asks the user a yes/no question. */
  confirm?: (question: string) => boolean;
  win?: Window;
}

/** How long a banner that needs no answer stays. */
export const BANNER_HIDE_MS = 6000;

function titleBar(onError: (message: string) => void): { el: HTMLElement; relabel(): void } {
  const close = h('button', { class: 'titlebar-close', type: 'button' }, '✕');
  // The close button ends the program cleanly, whatever the tray setting says.
  close.addEventListener('click', () => {
    invoke<null>('quit_app_cleanly').catch((e: Error) => onError(t.closeFailed + e.message));
  });
  const title = h('span', { class: 'titlebar-title' });
  const relabel = () => {
    close.title = t.close;
    close.setAttribute('aria-label', t.close);
    title.textContent = t.appTitle;
  };
  relabel();
  return {
    el: h('header', { class: 'titlebar' }, h('img', { src: '/app-icon.png', alt: '', class: 'titlebar-icon' }), title, close),
    relabel,
  };
}

export function createFrame(screens: Screen[], updater: UpdateWatcher, deps: FrameDeps = {}): Frame {
  const win = deps.win ?? window;
  const confirm = deps.confirm ?? ((q: string) => win.confirm(q));
  const content = h('main', { class: 'content' });
  const notice = h('div', { class: 'notice', role: 'status', hidden: true });
  const banner = h('div', { class: 'update-banner', role: 'status', hidden: true });
  const nav = h('nav', { class: 'nav' });
  let active: Screen | undefined;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;

  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  const showNotice = (message: string, failed = false) => {
    clearTimeout(noticeTimer);
    notice.textContent = message;
    notice.hidden = !message;
    notice.classList.toggle('failed', failed);
  };
  const showPassingNotice = (message: string, failed = false) => {
    showNotice(message, failed);
    noticeTimer = setTimeout(() => showNotice(''), BANNER_HIDE_MS);
  };

  function open(screen: Screen): void {
    active?.unmount?.();
    active = screen;
    for (const b of nav.querySelectorAll('button')) b.classList.toggle('active', b.dataset.screen === screen.id);
    const area = h('section', { class: 'screen', 'data-screen': screen.id });
    content.replaceChildren(area);
    screen.mount(area);
  }

  function select(screen: Screen): boolean {
    if (screen === active) return true;
    if (active?.hasUnsavedChanges?.() && !confirm(t.unsavedLeave)) return false;
    open(screen);
    return true;
  }

  const buttons = screens.map((s) => {
    const b = h('button', { type: 'button', 'data-screen': s.id });
    b.addEventListener('click', () => select(s));
    nav.append(b);
    return b;
  });

  const bar = titleBar(showNotice);
  function relabel(): void {
    bar.relabel();
    nav.setAttribute('aria-label', t.navLabel);
    screens.forEach((s, i) => (buttons[i].textContent = s.label));
  }
  relabel();

  // Another language: every text of the frame and the open area is drawn again.
  onLanguageChange(() => {
    relabel();
    if (active) open(active);
  });

  // Closing or reloading the page with unsaved changes asks too (the browser's own question).
  win.addEventListener('beforeunload', (e) => {
    if (active?.hasUnsavedChanges?.()) e.preventDefault();
  });

  function dismissButton(): HTMLButtonElement {
    const b = h('button', { type: 'button' }, t.updateDismiss);
    b.addEventListener('click', () => showUpdate({ kind: 'idle' }));
    return b;
  }

  function showUpdate(state: UpdateState): void {
    clearTimeout(hideTimer);
    banner.replaceChildren();
    banner.hidden = false;
    banner.dataset.state = state.kind;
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
      case 'checking':
        banner.append(h('span', {}, t.updateChecking), h('progress', { class: 'update-progress' }));
        break;
      case 'current':
        banner.append(h('span', {}, t.updateCurrent), dismissButton());
        hideTimer = setTimeout(() => (banner.hidden = true), BANNER_HIDE_MS);
        break;
      case 'unreachable':
        banner.append(h('span', {}, t.updateUnreachable(twin(state, 'message'))), dismissButton());
        hideTimer = setTimeout(() => (banner.hidden = true), BANNER_HIDE_MS);
        break;
      case 'failed':
        banner.append(h('span', {}, t.updateFailed + twin(state, 'message')), dismissButton());
        break;
      case 'idle':
        banner.hidden = true;
        break;
    }
  }

  const root = h(
    'div',
    { class: 'frame' },
    bar.el,
    h('div', { class: 'body' }, nav, content),
    h('div', { class: 'toasts' }, banner, notice),
  );
  if (screens[0]) open(screens[0]);
  return { root, current: () => active, showUpdate, showNotice: showPassingNotice, select };
}
