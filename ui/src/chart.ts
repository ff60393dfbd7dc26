// The live chart of the last minute, drawn by uPlot: load figures in percent on
// the left axis, the frame rate on the right one; hovering shows the figures of
// that moment next to the pointer.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

import { DASH, formatNumber, locale } from './format';
import { t } from './i18n';
import { GAP_MS, WINDOW_MS } from './history';

export type ChartData = [number[], ...(number | null)[][]];

export interface LiveChart {
  update(data: ChartData): void;
  destroy(): void;
}

export type ChartFactory = (container: HTMLElement) => LiveChart;

export const CHART_SERIES = ['gpu3d', 'vram', 'ram', 'fps'] as const;
export type ChartKey = (typeof CHART_SERIES)[number];

const HEIGHT = 240;
const clock = (seconds: number) => new Date(seconds * 1000).toLocaleTimeString(locale());
const AXIS = '#8fb09d';
const GRID = 'rgba(143, 176, 157, 0.15)';
const COLORS: Record<ChartKey, string> = { gpu3d: '#27b262', vram: '#2a86c2', ram: '#e0a63a', fps: '#e0576f' };

function labels(): Record<ChartKey, string> {
  return { gpu3d: t.chartGpu3d, vram: t.chartVram, ram: t.chartRam, fps: t.chartFps };
}

/** One series' figure as the chart shows it, with its unit. */
export function chartValue(key: ChartKey, v: number | null | undefined): string {
  return key === 'fps' ? formatNumber(v, 0, 'FPS') : formatNumber(v, 1, '%');
}

/** The time and the figures of one sample, as the tooltip lists them; null past the data. */
export function tooltipRows(data: ChartData, idx: number): { time: string; rows: [ChartKey, string, string][] } | null {
  const time = data[0][idx];
  if (time === undefined) return null;
  const names = labels();
  return {
    time: clock(time),
    rows: CHART_SERIES.map((key, i) => [key, names[key], chartValue(key, data[i + 1][idx])]),
  };
}

function tooltipPlugin(): uPlot.Plugin {
  const tip = document.createElement('div');
  tip.className = 'chart-tip';
  tip.hidden = true;
  return {
    hooks: {
      init: (u) => void u.over.append(tip),
      setCursor: (u) => {
        const idx = u.cursor.idx;
        const left = u.cursor.left ?? -1;
        // Only a sample near the pointer: over a stretch without figures the tip stays away.
        const near = idx !== null && idx !== undefined && left >= 0 && Math.abs(u.posToVal(left, 'x') - u.data[0][idx]) <= GAP_MS / 1000;
        const content = near ? tooltipRows(u.data as ChartData, idx) : null;
        if (!content) {
          tip.hidden = true;
          return;
        }
        tip.replaceChildren();
        const head = document.createElement('div');
        head.className = 'chart-tip-time';
        head.textContent = `${t.chartTooltipTime} ${content.time}`;
        tip.append(head);
        for (const [key, name, value] of content.rows) {
          const row = document.createElement('div');
          const swatch = document.createElement('span');
          swatch.className = 'chart-tip-swatch';
          swatch.style.background = COLORS[key];
          row.append(swatch, `${name}: ${value}`);
          tip.append(row);
        }
        tip.hidden = false;
        // Beside the pointer, on the side with room.
        const right = left > u.over.clientWidth / 2;
        tip.style.left = right ? '' : `${left + 12}px`;
        tip.style.right = right ? `${u.over.clientWidth - left + 12}px` : '';
        tip.style.top = `${Math.max(0, (u.cursor.top ?? 0) - 10)}px`;
      },
    },
  };
}

/** The chart's options: one minute of time, percent on the left, frames per second on the right. */
export function chartOptions(width: number): uPlot.Options {
  const names = labels();
  return {
    width,
    height: HEIGHT,
    legend: { live: false },
    cursor: { drag: { x: false, y: false } },
    plugins: [tooltipPlugin()],
    scales: {
      // The axis always spans one minute up to the newest sample.
      x: { time: true, range: (_u, _min, max) => [max - WINDOW_MS / 1000, max] },
      pct: { range: [0, 100] },
      fps: { range: (_u, _min, max) => [0, Math.max(60, Math.ceil((max || 0) / 30) * 30)] },
    },
    series: [
      { label: t.chartTime, value: (_u, v) => (v === null ? DASH : clock(v)) },
      ...CHART_SERIES.map(
        (key): uPlot.Series => ({
          label: names[key],
          scale: key === 'fps' ? 'fps' : 'pct',
          stroke: COLORS[key],
          width: 1.5,
          spanGaps: false,
          points: { show: false },
          value: (_u: uPlot, v: number | null) => chartValue(key, v),
        }),
      ),
    ],
    axes: [
      { stroke: AXIS, grid: { stroke: GRID }, label: t.chartTooltipTime, labelSize: 20, values: (_u, ticks) => ticks.map(clock) },
      {
        scale: 'pct',
        stroke: AXIS,
        grid: { stroke: GRID },
        label: t.chartAxisPct,
        labelSize: 20,
        values: (_u, ticks) => ticks.map((v) => `${v} %`),
      },
      { scale: 'fps', side: 1, stroke: AXIS, grid: { show: false }, label: t.chartAxisFps, labelSize: 20, values: (_u, ticks) => ticks.map((v) => `${v}`) },
    ],
  };
}

export const createLiveChart: ChartFactory = (container) => {
  const plot = new uPlot(chartOptions(Math.max(container.clientWidth, 320)), [[], ...CHART_SERIES.map(() => [])], container);
  const resize = new ResizeObserver(() => {
    const width = Math.max(container.clientWidth, 320);
    if (width !== plot.width) plot.setSize({ width, height: HEIGHT });
  });
  resize.observe(container);
  return {
    update: (data) => plot.setData(data),
    destroy: () => {
      resize.disconnect();
      plot.destroy();
    },
  };
};
