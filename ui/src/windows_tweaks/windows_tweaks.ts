// The Windows optimisation screen: the system audit with every value beside the
// state a gaming PC should have, the administrator boost and the overlay fix, and
// the backup of the Windows values with its restore.
import { h } from '../dom';
import { formatLocalStamp } from '../format';
import { pick } from '../i18n';
import { invoke as realInvoke } from '../ipc';
import type { Screen } from '../screens';
import type { SystemBoostAudit, WindowsRestoreResult, WindowsRestoreStatus } from '../types';
import { badge, panel, statusLine, table } from '../widgets';
import { mountWindowsTweaksMemory } from './windows_tweaks_memory';

type Invoke = typeof realInvoke;

const texts = {
  de: {
    title: 'Windows-Optimierung',
    loading: 'Windows-Einstellungen werden gelesen …',
    failed: 'Das System-Audit kann nicht gelesen werden: ',
    measured: (time: string) => `Gemessen um ${time}`,
    again: 'Neu messen',
    planTitle: 'Energieplan',
    planUnread:
      'Der aktive Energieplan konnte nicht gelesen werden: powercfg.exe fehlt oder hat keinen Plan genannt. Angezeigt wird „Windows Standard“.',
    planGuid: 'GUID',
    ultimateYes: 'Höchstleistungs- oder Ultimate-Plan vorhanden',
    ultimateNo: 'Kein Höchstleistungs- oder Ultimate-Plan vorhanden',
    auditTitle: 'System-Audit',
    tuned: (n: number, all: number) => `${n} von ${all} Einstellungen für Spiele optimiert`,
    colSetting: 'Einstellung',
    colNow: 'Jetzt',
    colRecommended: 'Empfohlen',
    optimized: 'optimiert',
    notOptimized: 'nicht optimiert',
    adminNote:
      'Ohne Administratorrechte lassen sich nicht alle Werte prüfen; nicht lesbare Werte zählen als nicht optimiert.',
    rows: {
      ultimate: ['Höchstleistungs-/Ultimate-Plan', 'vorhanden'],
      mmcss: ['Multimedia-Scheduler (MMCSS) für Spiele', 'SystemResponsiveness ≤ 10, GPU Priority ≥ 8, Priority ≥ 6'],
      throttling: ['Netzwerk-Drosselung', 'aus (NetworkThrottlingIndex FFFFFFFF)'],
      nagle: ['TCP-Nagle und verzögerte Bestätigung', 'aus auf jeder Netzwerkschnittstelle'],
      priority: ['Vordergrund-Priorität (Win32PrioritySeparation)', '0x26 oder 0x28'],
      mpo: ['Multi-Plane-Overlays (MPO)', 'aus (OverlayTestMode 5)'],
      vbs: ['Virtualisierungsbasierte Sicherheit (VBS)', 'aus'],
      transparency: ['Transparenzeffekte', 'aus'],
      admin: ['Als Administrator gestartet', 'ja'],
    } as Record<string, [string, string]>,
    yes: 'ja',
    no: 'nein',
    boostTitle: 'Administrator-Boost',
    boostText:
      'Setzt Multimedia-Scheduler, Netzwerk-Drosselung, Vordergrund-Priorität, Timer-Anfragen, TCP-Bestätigung, Transparenz, Spielmodus, Hintergrund-Apps, den dynamischen Tick und die Netzwerkkarten-Eigenschaften auf Spielwerte. Vorher werden die bisherigen Werte gesichert.',
    boostButton: 'Administrator-Boost anwenden',
    boostBusy: 'Wird angewendet …',
    boostDone: 'Administrator-Boost angewendet. Einige Werte wirken erst nach einem Neustart.',
    boostFailed: 'Administrator-Boost fehlgeschlagen: ',
    mpoTitle: 'MPO-Stutter-Fix',
    mpoText:
      'Multi-Plane-Overlays können auf manchen Systemen Ruckler und Flackern verursachen. Der Fix schaltet sie für den Desktop-Fenster-Manager ab; zurückschalten stellt den Windows-Standard her.',
    mpoStateOff: 'MPO aus (Stutter-Fix aktiv)',
    mpoStateOn: 'MPO an (Windows-Standard)',
    mpoOff: 'MPO abschalten',
    mpoOn: 'MPO wieder einschalten',
    mpoFailed: 'MPO-Schalter fehlgeschlagen: ',
    backupTitle: 'Sicherung und Wiederherstellung',
    backupFrom: (created: string) => `Sicherung vom ${created}`,
    noBackup: 'Noch keine Sicherung — sie wird vor der ersten Änderung angelegt.',
    backupUnread: 'Der Sicherungsstatus kann nicht gelesen werden: ',
    damaged: (name: string) =>
      `Eine beschädigte Sicherung wurde nicht überschrieben, sondern als „${name}“ im Statusordner aufbewahrt.`,
    restoreButton: 'Windows-Einstellungen zurücksetzen',
    restoreBusy: 'Windows-Einstellungen werden zurückgesetzt … das dauert einige Sekunden.',
    restoreFailed: 'Zurücksetzen fehlgeschlagen: ',
    restored: 'Zurückgesetzt',
    notRestored: 'Nicht zurückgesetzt',
    nothingRestored: 'nichts',
    fromDefaults: 'Es gab keine Sicherung: nichts wurde geändert.',
    restoreAsk: (created: string) =>
      `Die Windows-Einstellungen werden auf den Stand der Sicherung vom ${created} zurückgesetzt: Registry-Werte, Maus, USB-Energiesparen, Dynamischer Tick, Speicherkomprimierung und die Werte der Netzwerkadapter. Ist alles zurückgesetzt, wird die Sicherung gelöscht. Fortfahren?`,
    restoreCancelled: 'Nicht zurückgesetzt: abgebrochen.',
    keptForRetry: 'Die Sicherung bleibt erhalten, damit ein weiterer Versuch dieselben Werte schreibt.',
    backupGone: 'Alles ist zurückgesetzt; die Sicherung wurde gelöscht.',
    restart: 'Ein Neustart von Windows ist nötig, damit alle Werte wirken.',
  },
  en: {
    title: 'Windows optimisation',
    loading: 'Reading the Windows settings …',
    failed: 'The system audit cannot be read: ',
    measured: (time: string) => `Measured at ${time}`,
    again: 'Measure again',
    planTitle: 'Power plan',
    planUnread:
      'The active power plan could not be read: powercfg.exe is missing or named no plan. "Windows Standard" is shown instead.',
    planGuid: 'GUID',
    ultimateYes: 'High performance or Ultimate plan available',
    ultimateNo: 'No High performance or Ultimate plan available',
    auditTitle: 'System audit',
    tuned: (n: number, all: number) => `${n} of ${all} settings tuned for games`,
    colSetting: 'Setting',
    colNow: 'Now',
    colRecommended: 'Recommended',
    optimized: 'tuned',
    notOptimized: 'not tuned',
    adminNote: 'Without administrator rights not every value can be checked; values that cannot be read count as not tuned.',
    rows: {
      ultimate: ['High performance / Ultimate plan', 'available'],
      mmcss: ['Multimedia scheduler (MMCSS) for games', 'SystemResponsiveness ≤ 10, GPU Priority ≥ 8, Priority ≥ 6'],
      throttling: ['Network throttling', 'off (NetworkThrottlingIndex FFFFFFFF)'],
      nagle: ['TCP Nagle and delayed acknowledgement', 'off on every network interface'],
      priority: ['Foreground priority (Win32PrioritySeparation)', '0x26 or 0x28'],
      mpo: ['Multi-plane overlays (MPO)', 'off (OverlayTestMode 5)'],
      vbs: ['Virtualisation-based security (VBS)', 'off'],
      transparency: ['Transparency effects', 'off'],
      admin: ['Running as administrator', 'yes'],
    } as Record<string, [string, string]>,
    yes: 'yes',
    no: 'no',
    boostTitle: 'Administrator boost',
    boostText:
      'Sets the multimedia scheduler, network throttling, foreground priority, timer requests, TCP acknowledgement, transparency, game mode, background apps, the dynamic tick and the network adapter properties to gaming values. The values before are backed up first.',
    boostButton: 'Apply administrator boost',
    boostBusy: 'Applying …',
    boostDone: 'Administrator boost applied. Some values take effect after a restart.',
    boostFailed: 'Administrator boost failed: ',
    mpoTitle: 'MPO stutter fix',
    mpoText:
      'Multi-plane overlays can cause stutter and flicker on some systems. The fix switches them off for the desktop window manager; switching back restores the Windows default.',
    mpoStateOff: 'MPO off (stutter fix active)',
    mpoStateOn: 'MPO on (Windows default)',
    mpoOff: 'Switch MPO off',
    mpoOn: 'Switch MPO back on',
    mpoFailed: 'MPO switch failed: ',
    backupTitle: 'Backup and restore',
    backupFrom: (created: string) => `Backup of ${created}`,
    noBackup: 'No backup yet — it is taken before the first change.',
    backupUnread: 'The backup status cannot be read: ',
    damaged: (name: string) => `A damaged backup was not overwritten but kept as "${name}" in the state folder.`,
    restoreButton: 'Restore Windows settings',
    restoreBusy: 'Restoring the Windows settings … this takes a few seconds.',
    restoreFailed: 'Restore failed: ',
    restored: 'Restored',
    notRestored: 'Not restored',
    nothingRestored: 'nothing',
    fromDefaults: 'There was no backup: nothing was changed.',
    restoreAsk: (created: string) =>
      `The Windows settings are put back as the backup of ${created} holds them: registry values, mouse, USB power saving, dynamic tick, memory compression and the network adapters' values. Once everything is back, the backup is deleted. Go on?`,
    restoreCancelled: 'Not restored: cancelled.',
    keptForRetry: 'The backup is kept so that another attempt writes the same values.',
    backupGone: 'Everything is restored; the backup was deleted.',
    restart: 'Windows needs a restart for every value to take effect.',
  },
};

interface AuditRow {
  key: string;
  ok: boolean;
}

/** The audit's values in the order the screen lists them. */
export function auditRows(a: SystemBoostAudit): AuditRow[] {
  return [
    { key: 'ultimate', ok: a.ultimate_plan_available },
    { key: 'mmcss', ok: a.mmcss_optimized },
    { key: 'throttling', ok: a.network_throttling_disabled },
    { key: 'nagle', ok: a.tcp_nagle_disabled },
    { key: 'priority', ok: a.win32_priority_optimized },
    { key: 'mpo', ok: a.mpo_disabled },
    { key: 'vbs', ok: a.vbs_disabled },
    { key: 'transparency', ok: a.transparency_disabled },
  ];
}

export interface WindowsTweaksDeps {
  invoke?: Invoke;
  now?: () => Date;
  /** Asks the player a yes/no question. */
  confirm?: (question: string) => boolean;
}

function planPanel(a: SystemBoostAudit): HTMLElement {
  const tx = pick(texts);
  const unread = a.active_power_plan_guid === '';
  return panel(
    tx.planTitle,
    h('div', { class: 'headline' }, a.active_power_plan_name),
    unread ? statusLine(tx.planUnread, true) : h('p', { class: 'muted' }, `${tx.planGuid} ${a.active_power_plan_guid}`),
    h('p', {}, badge(a.ultimate_plan_available ? tx.ultimateYes : tx.ultimateNo, a.ultimate_plan_available ? 'on' : 'warn')),
  );
}

function auditPanel(a: SystemBoostAudit): HTMLElement {
  const tx = pick(texts);
  const rows = auditRows(a);
  const tuned = rows.filter((r) => r.ok).length;
  const all = [...rows, { key: 'admin', ok: a.is_elevated_admin }];
  return panel(
    tx.auditTitle,
    h('p', { class: 'headline' }, tx.tuned(tuned, rows.length)),
    table(
      [
        { label: tx.colSetting, cell: (r: AuditRow) => tx.rows[r.key][0], wrap: true },
        {
          label: tx.colNow,
          cell: (r: AuditRow) =>
            r.key === 'admin' ? badge(r.ok ? tx.yes : tx.no, r.ok ? 'on' : 'warn') : badge(r.ok ? tx.optimized : tx.notOptimized, r.ok ? 'on' : 'warn'),
        },
        { label: tx.colRecommended, cell: (r: AuditRow) => tx.rows[r.key][1], wrap: true },
      ],
      all,
      (r) => ({ 'data-audit': r.key }),
    ),
    a.is_elevated_admin ? null : h('p', { class: 'note' }, tx.adminNote),
  );
}

/** The restore's report: what came back, what failed (as a failure), and what follows. */
export function restoreReport(r: WindowsRestoreResult): HTMLElement {
  const tx = pick(texts);
  const list = (items: string[]) => (items.length ? items.join(', ') : tx.nothingRestored);
  return h(
    'div',
    { class: 'restore-report', 'data-restore-report': '' },
    r.from_backup ? null : h('p', { class: 'note' }, tx.fromDefaults),
    r.from_backup ? h('p', {}, badge(tx.restored, 'on'), ' ', list(r.restored)) : null,
    r.failed.length ? statusLine(`${tx.notRestored}: ${list(r.failed)}`, true) : null,
    r.from_backup ? h('p', { class: 'muted' }, r.failed.length ? tx.keptForRetry : tx.backupGone) : null,
    r.needs_restart ? h('p', { class: 'note' }, tx.restart) : null,
  );
}

export function createWindowsTweaksScreen(deps: WindowsTweaksDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const now = deps.now ?? (() => new Date());
  const confirm = deps.confirm ?? ((q: string) => window.confirm(q));
  let backup: WindowsRestoreStatus | null = null;
  let status: HTMLElement | null = null;
  let body: HTMLElement | null = null;
  let audit: SystemBoostAudit | null = null;
  // Messages of the last action, kept across a re-render.
  let boostNote: HTMLElement | null = null;
  let mpoNote: HTMLElement | null = null;
  let restoreNote: HTMLElement | null = null;
  let backupInfo: HTMLElement | null = null;
  let busy = false;

  function boostPanel(a: SystemBoostAudit): HTMLElement {
    const tx = pick(texts);
    const button = h('button', { type: 'button', class: 'primary', 'data-action': 'admin-boost' }, tx.boostButton);
    button.disabled = busy;
    button.addEventListener('click', () => void act(button, tx.boostBusy, 'boost', () => invoke<SystemBoostAudit>('apply_admin_max_power_boost')));
    return panel(
      tx.boostTitle,
      h('p', {}, tx.boostText),
      a.is_elevated_admin ? null : h('p', { class: 'note' }, tx.adminNote),
      h('div', { class: 'actions' }, button),
      boostNote,
    );
  }

  function mpoPanel(a: SystemBoostAudit): HTMLElement {
    const tx = pick(texts);
    const disable = !a.mpo_disabled;
    const button = h('button', { type: 'button', 'data-action': 'mpo' }, disable ? tx.mpoOff : tx.mpoOn);
    button.disabled = busy;
    button.addEventListener('click', () => void act(button, tx.boostBusy, 'mpo', () => invoke<SystemBoostAudit>('toggle_dwm_mpo_fix', { disable })));
    return panel(
      tx.mpoTitle,
      h('p', {}, badge(a.mpo_disabled ? tx.mpoStateOff : tx.mpoStateOn, a.mpo_disabled ? 'on' : '')),
      h('p', {}, tx.mpoText),
      h('div', { class: 'actions' }, button),
      mpoNote,
    );
  }

  function backupPanel(): HTMLElement {
    const tx = pick(texts);
    const button = h('button', { type: 'button', 'data-action': 'restore' }, tx.restoreButton);
    button.disabled = busy;
    button.addEventListener('click', () => void restore(button));
    backupInfo ??= h('div', { 'data-backup': '' });
    return panel(tx.backupTitle, backupInfo, h('div', { class: 'actions' }, button), restoreNote);
  }

  function render(): void {
    if (!body || !audit) return;
    body.replaceChildren(
      planPanel(audit),
      auditPanel(audit),
      boostPanel(audit),
      mpoPanel(audit),
      backupPanel(),
    );
  }

  async function loadBackupStatus(): Promise<void> {
    const tx = pick(texts);
    try {
      const s = await invoke<WindowsRestoreStatus>('get_restore_status');
      backup = s;
      if (!backupInfo) return;
      const headline = h('p', { class: 'headline' }, s.has_backup && s.created !== null ? tx.backupFrom(formatLocalStamp(s.created)) : tx.noBackup);
      if (s.damaged_backup) backupInfo.replaceChildren(headline, statusLine(tx.damaged(s.damaged_backup), true));
      else backupInfo.replaceChildren(headline);
    } catch (err) {
      backupInfo?.replaceChildren(statusLine(tx.backupUnread + (err as Error).message, true));
    }
  }

  async function act(button: HTMLButtonElement, busyText: string, which: 'boost' | 'mpo', call: () => Promise<SystemBoostAudit>): Promise<void> {
    const tx = pick(texts);
    busy = true;
    button.disabled = true;
    button.textContent = busyText;
    let note: HTMLElement;
    try {
      audit = await call();
      note = which === 'boost' ? statusLine(tx.boostDone) : h('span', {});
    } catch (err) {
      note = statusLine((which === 'boost' ? tx.boostFailed : tx.mpoFailed) + (err as Error).message, true);
    }
    busy = false;
    if (which === 'boost') boostNote = note;
    else mpoNote = note;
    render();
    void loadBackupStatus();
  }

  async function restore(button: HTMLButtonElement): Promise<void> {
    const tx = pick(texts);
    // Without a backup the program writes nothing and says so; with one, the player
    // hears first what is put back.
    if (backup?.has_backup && !confirm(tx.restoreAsk(formatLocalStamp(backup.created ?? '')))) {
      restoreNote = statusLine(tx.restoreCancelled);
      render();
      return;
    }
    busy = true;
    button.disabled = true;
    restoreNote = statusLine(tx.restoreBusy);
    render();
    try {
      const r = await invoke<WindowsRestoreResult>('restore_windows_settings');
      restoreNote = restoreReport(r);
      audit = await invoke<SystemBoostAudit>('get_system_boost_audit');
    } catch (err) {
      restoreNote = statusLine(tx.restoreFailed + (err as Error).message, true);
    }
    busy = false;
    render();
    void loadBackupStatus();
  }

  async function measure(): Promise<void> {
    if (!status) return;
    const tx = pick(texts);
    status.replaceChildren(statusLine(tx.loading));
    try {
      const a = await invoke<SystemBoostAudit>('get_system_boost_audit');
      if (!status || !body) return;
      status.replaceChildren(statusLine(tx.measured(now().toLocaleTimeString(pick({ de: 'de-DE', en: 'en-GB' })))));
      audit = a;
      render();
      void loadBackupStatus();
    } catch (err) {
      status?.replaceChildren(statusLine(tx.failed + (err as Error).message, true));
    }
  }

  return {
    id: 'windows',
    get label() {
      return pick(texts).title;
    },
    mount(el) {
      const tx = pick(texts);
      const again = h('button', { type: 'button' }, tx.again);
      again.addEventListener('click', () => void measure());
      status = h('div', {});
      body = h('div', { class: 'panels' });
      // The RAM section of this screen is mounted into this container; re-measuring
      // leaves it alone.
      const memory = h('div', { id: 'windows-tweaks-memory', class: 'panels' });
      el.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, tx.title), status, again), body, memory);
      void measure();
      mountWindowsTweaksMemory(memory, { invoke });
    },
    unmount() {
      status = body = backupInfo = null;
      boostNote = mpoNote = restoreNote = null;
    },
    refresh() {
      void measure();
    },
  };
}
