// Display stretch of the live view: the samples' histogram, black and white levels
// (from the extremes, from percentiles or set by hand), a response curve and a colour
// map, applied through lookup tables so that a 2048 x 2048 frame maps in one pass.

import { colormapTable } from "./colormaps.js";

export const CURVES = ["linear", "asinh", "log"];

// Samples with a table of exact counts (one bin per possible value): 8 and 16 bit.
function exactOrigin(samples) {
  if (samples instanceof Uint8Array) return { origin: 0, size: 256 };
  if (samples instanceof Uint16Array) return { origin: 0, size: 65536 };
  if (samples instanceof Int16Array) return { origin: -32768, size: 65536 };
  return null;
}

const FINE_BINS = 4096;

// Counts of the samples: exact per value for 8 and 16 bit integers, else FINE_BINS bins
// between the finite minimum and maximum. Bin i holds [origin + i*step, origin + (i+1)*step).
export function frameStatistics(samples) {
  const exact = exactOrigin(samples);
  if (exact) {
    const counts = new Uint32Array(exact.size);
    const { origin } = exact;
    if (origin === 0) for (let i = 0; i < samples.length; i++) counts[samples[i]]++;
    else for (let i = 0; i < samples.length; i++) counts[samples[i] - origin]++;
    let first = 0, last = counts.length - 1;
    while (first < last && counts[first] === 0) first++;
    while (last > first && counts[last] === 0) last--;
    return { exact: true, counts, origin, step: 1, min: origin + first, max: origin + last, total: samples.length,
             rangeMin: origin, rangeMax: origin + exact.size - 1 };
  }
  let min = Infinity, max = -Infinity, total = 0;
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i];
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (!(max >= min)) { min = 0; max = 0; }
  const step = max > min ? (max - min) / FINE_BINS : 1;
  const counts = new Uint32Array(FINE_BINS);
  const scale = 1 / step;
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i];
    if (!(v >= min && v <= max)) continue;  // NaN
    let bin = ((v - min) * scale) | 0;
    if (bin >= FINE_BINS) bin = FINE_BINS - 1;
    counts[bin]++;
    total++;
  }
  return { exact: false, counts, origin: min, step, min, max, total, rangeMin: min, rangeMax: max };
}

// The value below which `fraction` of the samples lie.
export function percentile(stats, fraction) {
  if (stats.total === 0) return stats.min;
  const target = Math.max(0, Math.min(1, fraction)) * stats.total;
  let sum = 0;
  for (let i = 0; i < stats.counts.length; i++) {
    const count = stats.counts[i];
    if (sum + count >= target && count > 0) {
      const value = stats.exact ? stats.origin + i : stats.origin + (i + (target - sum) / count) * stats.step;
      return Math.max(stats.min, Math.min(stats.max, value));
    }
    sum += count;
  }
  return stats.max;
}

// Black and white levels for a choice of levels: "minmax", "percentile" (low and high
// in per cent), "full" (the whole range of 8 and 16-bit samples, so that an 8-bit JPEG
// shows as it is; the extremes for other samples) or "manual" (black and white as given).
export function chooseLevels(stats, settings) {
  if (settings.levels === "manual" && Number.isFinite(settings.black) && Number.isFinite(settings.white)) {
    return { black: settings.black, white: settings.white };
  }
  if (settings.levels === "full") return { black: stats.rangeMin, white: stats.rangeMax };
  if (settings.levels === "percentile") {
    return { black: percentile(stats, settings.low / 100), white: percentile(stats, settings.high / 100) };
  }
  return { black: stats.min, white: stats.max };
}

// `bins` counts for drawing, on an axis from the minimum (or a lower black level) to a
// little beyond the white level or the 99.9th percentile, whichever is higher, and at
// most to the maximum: a few hot pixels do not squeeze the bulk of the samples into
// the first bins. Samples beyond the axis are not counted.
export function displayHistogram(stats, levels, bins = 256) {
  const lo = Math.min(stats.min, levels.black);
  const top = Math.max(levels.white, percentile(stats, 0.999));
  let hi = Math.min(Math.max(stats.max, levels.white), top + 0.5 * (top - lo));
  if (!(hi > lo)) hi = lo + 1;
  const counts = new Float64Array(bins);
  const first = stats.exact ? stats.min - stats.origin : 0;
  const last = stats.exact ? stats.max - stats.origin : stats.counts.length - 1;
  for (let i = first; i <= last; i++) {
    const count = stats.counts[i];
    if (count === 0) continue;
    const value = stats.origin + (i + (stats.exact ? 0 : 0.5)) * stats.step;
    if (value < lo || value > hi) continue;
    counts[Math.min(bins - 1, Math.floor(((value - lo) / (hi - lo)) * bins))] += count;
  }
  return { counts, lo, hi };
}

// Response curves from 0..1 to 0..1: asinh and log lift the faint end.
const CURVE_FUNCTIONS = {
  linear: (t) => t,
  asinh: (t) => Math.asinh(10 * t) / Math.asinh(10),
  log: (t) => Math.log1p(1000 * t) / Math.log1p(1000),
};

// Packed RGBA for a normalised value t (0..1, clamped) through curve and colour map.
function colourOf(t, curve, colours) {
  const clamped = t > 1 ? 1 : (t > 0 ? t : 0);
  return colours[Math.round(curve(clamped) * 255)];
}

const CURVE_STEPS = 4096;

// Writes the packed RGBA pixels of the samples into `out` (a Uint32Array as long).
// Samples with exact counts go through a table indexed by value; others through a
// table of the normalised value. NaN shows as black's colour.
export function renderPixels(samples, out, stats, levels, curveName, colormapName) {
  const curve = CURVE_FUNCTIONS[curveName] || CURVE_FUNCTIONS.linear;
  const colours = colormapTable(colormapName);
  const black = levels.black;
  const span = levels.white > black ? levels.white - black : 1e-12;
  const count = samples.length;
  if (stats.exact) {
    const lut = new Uint32Array(stats.counts.length);
    for (let i = stats.min - stats.origin; i <= stats.max - stats.origin; i++) {
      lut[i] = colourOf((stats.origin + i - black) / span, curve, colours);
    }
    const origin = stats.origin;
    if (origin === 0) for (let i = 0; i < count; i++) out[i] = lut[samples[i]];
    else for (let i = 0; i < count; i++) out[i] = lut[samples[i] - origin];
    return;
  }
  const table = new Uint32Array(CURVE_STEPS);
  for (let i = 0; i < CURVE_STEPS; i++) table[i] = colourOf(i / (CURVE_STEPS - 1), curve, colours);
  const scale = (CURVE_STEPS - 1) / span;
  const top = CURVE_STEPS - 1;
  for (let i = 0; i < count; i++) {
    const t = (samples[i] - black) * scale + 0.5;  // rounded to the nearest step
    out[i] = table[t > top ? top : (t >= 0 ? t | 0 : 0)];
  }
}
