// Building blocks the measuring screens share: fact lists, tables, badges.
import { h } from './dom';
import { DASH, formatBytes } from './format';
import { t } from './i18n';
import type { GpuAdapterInfo } from './types';

type Content = Node | string;

/** A list of label/value pairs; rows whose value is null are left out. */
export function facts(rows: [string, Content | null][], cls = 'facts'): HTMLDListElement {
  const list = h('dl', { class: cls });
  for (const [label, value] of rows) {
    if (value === null) continue;
    list.append(h('dt', {}, label), h('dd', {}, value));
  }
  return list;
}

export interface Column<R> {
  label: string;
  cell: (row: R) => Content;
  /** Figures are right-aligned. */
  numeric?: boolean;
  /** What the figure is, shown on hover over the heading. */
  title?: string;
  /** The cells may break into lines (badges, long texts). */
  wrap?: boolean;
}

function cellAttrs<R>(c: Column<R>): Record<string, string> {
  const cls = [c.numeric ? 'num' : '', c.wrap ? 'wrap' : ''].filter(Boolean).join(' ');
  return cls ? { class: cls } : {};
}

export function table<R>(columns: Column<R>[], rows: R[], rowAttrs?: (row: R) => Record<string, string>): HTMLTableElement {
  const head = h('tr', {}, ...columns.map((c) => h('th', { ...cellAttrs(c), title: c.title }, c.label)));
  const body = rows.map((r) => h('tr', rowAttrs?.(r) ?? {}, ...columns.map((c) => h('td', cellAttrs(c), c.cell(r)))));
  return h('table', { class: 'grid' }, h('thead', {}, head), h('tbody', {}, ...body));
}

export function badge(text: string, kind = ''): HTMLSpanElement {
  return h('span', { class: kind ? `badge ${kind}` : 'badge' }, text);
}

export function panel(title: string, ...children: (Node | null)[]): HTMLElement {
  return h('section', { class: 'panel' }, h('h2', {}, title), ...children);
}

/** A status line under a heading: role "alert" for failures. */
export function statusLine(text: string, error = false): HTMLParagraphElement {
  return h('p', error ? { class: 'status error', role: 'alert' } : { class: 'status', role: 'status' }, text);
}

/** The graphics adapters with their memory figures (live or as scanned). */
export function adapterTable(adapters: GpuAdapterInfo[]): HTMLElement {
  return table(
    [
      { label: t.colName, cell: (a) => a.name },
      { label: t.colVendor, cell: (a) => a.vendor },
      {
        label: t.colType,
        cell: (a) => [a.is_integrated ? t.integrated : t.discrete, a.is_primary_discrete ? t.primary : ''].filter(Boolean).join(' · '),
      },
      { label: t.colVram, cell: (a) => formatBytes(a.dedicated_vram_bytes), numeric: true },
      {
        label: t.colUsage,
        cell: (a) => `${formatBytes(a.current_usage_bytes)} / ${a.budget_bytes ? formatBytes(a.budget_bytes) : DASH}`,
        numeric: true,
      },
      {
        label: t.colNonLocal,
        title: t.colNonLocalTitle,
        cell: (a) => `${formatBytes(a.non_local_usage_bytes)} / ${a.non_local_budget_bytes ? formatBytes(a.non_local_budget_bytes) : DASH}`,
        numeric: true,
      },
    ],
    adapters,
  );
}

/** A labelled range input with its value beside it; onChange gets the value let go at. */
export function rangeSlider(
  label: string,
  min: number,
  max: number,
  step: number,
  value: number,
  onChange: (v: number) => void,
  cls = 'slider',
): HTMLLabelElement {
  const out = h('output', {}, String(value));
  const input = h('input', { type: 'range', min, max, step, value, 'aria-label': label });
  input.addEventListener('input', () => (out.textContent = input.value));
  input.addEventListener('change', () => onChange(Number(input.value)));
  return h('label', { class: cls }, h('span', {}, label), input, out);
}
