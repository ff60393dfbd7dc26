// The Windows optimisation screen: the system audit with every value beside the
// state a gaming PC should have.
import { h } from './dom';
import { pick } from './i18n';
import { invoke as realInvoke } from './ipc';
import type { Screen } from './screens';
import type { SystemBoostAudit } from './types';
import { badge, panel, statusLine, table } from './widgets';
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

export function createWindowsTweaksScreen(deps: WindowsTweaksDeps = {}): Screen {
  const invoke = deps.invoke ?? realInvoke;
  const now = deps.now ?? (() => new Date());
  let status: HTMLElement | null = null;
  let body: HTMLElement | null = null;

  async function measure(): Promise<void> {
    if (!status) return;
    const tx = pick(texts);
    status.replaceChildren(statusLine(tx.loading));
    try {
      const a = await invoke<SystemBoostAudit>('get_system_boost_audit');
      if (!status || !body) return;
      status.replaceChildren(statusLine(tx.measured(now().toLocaleTimeString(pick({ de: 'de-DE', en: 'en-GB' })))));
      body.replaceChildren(planPanel(a), auditPanel(a));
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
      el.replaceChildren(h('div', { class: 'screen-head' }, h('h1', {}, tx.title), status, again), body);
      void measure();
      mountWindowsTweaksMemory(el.querySelector<HTMLElement>('#windows-tweaks-memory') ?? el.appendChild(h('div', { id: 'windows-tweaks-memory' })), { invoke });
    },
    unmount() {
      status = body = null;
    },
    refresh() {
      void measure();
    },
  };
}
