// The live chart of the last minute, drawn by uPlot: load figures in percent on
// the left axis, the frame rate on the right one.
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

import { DASH, formatNumber } from './format';
import { t } from './i18n';
import { WINDOW_MS } from './history';

export type ChartData = [number[], ...(number | null)[][]];

export interface LiveChart {
  update(data: ChartData): void;
  destroy(): void;
}

export type ChartFactory = (container: HTMLElement) => LiveChart;

export const CHART_SERIES = ['gpu3d', 'vram', 'ram', 'fps'] as const;
export type ChartKey = (typeof CHART_SERIES)[number];

const HEIGHT = 220;
const clock = (seconds: number) => new Date(seconds * 1000).toLocaleTimeString('de-DE');
const AXIS = '#8fb09d';
const GRID = 'rgba(143, 176, 157, 0.15)';

export const createLiveChart: ChartFactory = (container) => {
  const pct = (_u: uPlot, v: number | null) => formatNumber(v, 1, '%');
  const labels: Record<ChartKey, string> = {
    gpu3d: t.chartGpu3d,
    vram: t.chartVram,
    ram: t.chartRam,
    fps: t.chartFps,
  };
  const colors: Record<ChartKey, string> = { gpu3d: '#27b262', vram: '#2a86c2', ram: '#e0a63a', fps: '#e0576f' };
  const options: uPlot.Options = {
    width: Math.max(container.clientWidth, 320),
    height: HEIGHT,
    legend: { live: true },
    cursor: { drag: { x: false, y: false } },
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
          label: labels[key],
          scale: key === 'fps' ? 'fps' : 'pct',
          stroke: colors[key],
          width: 1.5,
          spanGaps: false,
          points: { show: false },
          value: key === 'fps' ? (_u: uPlot, v: number | null) => formatNumber(v, 0, 'FPS') : pct,
        }),
      ),
    ],
    axes: [
      { stroke: AXIS, grid: { stroke: GRID }, values: (_u, ticks) => ticks.map(clock) },
      { scale: 'pct', stroke: AXIS, grid: { stroke: GRID }, values: (_u, ticks) => ticks.map((v) => `${v} %`) },
      { scale: 'fps', side: 1, stroke: AXIS, grid: { show: false } },
    ],
  };
  const plot = new uPlot(options, [[], ...CHART_SERIES.map(() => [])], container);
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
