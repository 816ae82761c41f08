// The live view's display stretch without a browser: counts, percentiles, levels, the
// histogram's axis, and pixels through curves and colour maps, for each kind of sample.
//
//   node live_stretch_test.mjs

import { colormapTable } from "../../server/web/colormaps.js";
import { chooseLevels, displayHistogram, frameStatistics, percentile, renderPixels } from "../../server/web/stretch.js";

let failures = 0;
function expect(condition, message) {
  if (!condition) {
    failures++;
    console.error(`FAILED: ${message}`);
  }
}

const ramp = (Type, count, from) => Type.from({ length: count }, (_, i) => from + i);
const red = (pixel) => pixel & 0xff;  // little-endian RGBA
const channels = (pixel) => [pixel & 0xff, (pixel >>> 8) & 0xff, (pixel >>> 16) & 0xff];

// Statistics and levels: 1000 evenly spread samples of each kind (Float with NaNs too).
const withNaN = Float32Array.from([...ramp(Float32Array, 1000, -500), NaN, NaN]);
const statisticsCases = [
  // full: the levels of "full range", the whole range of the type where it is known.
  { name: "UInt8", samples: ramp(Uint8Array, 200, 20), min: 20, max: 219, exact: true, total: 200, full: [0, 255] },
  { name: "UInt16", samples: ramp(Uint16Array, 1000, 1000), min: 1000, max: 1999, exact: true, total: 1000, full: [0, 65535] },
  { name: "Int16", samples: ramp(Int16Array, 1000, -500), min: -500, max: 499, exact: true, total: 1000, full: [-32768, 32767] },
  { name: "Int32", samples: ramp(Int32Array, 1000, 100000), min: 100000, max: 100999, exact: false, total: 1000, full: [100000, 100999] },
  { name: "Float with NaN", samples: withNaN, min: -500, max: 499, exact: false, total: 1000, full: [-500, 499] },
];
for (const c of statisticsCases) {
  const stats = frameStatistics(c.samples);
  expect(stats.min === c.min && stats.max === c.max, `${c.name}: min/max ${stats.min}/${stats.max}, expected ${c.min}/${c.max}`);
  expect(stats.exact === c.exact, `${c.name}: exact counts ${stats.exact}`);
  const counted = stats.counts.reduce((a, b) => a + b, 0);
  expect(counted === c.total && stats.total === c.total, `${c.name}: ${counted} samples counted, total ${stats.total}, expected ${c.total}`);
  const span = c.max - c.min;
  const tolerance = c.exact ? 1 : span / 4096 + 1;
  for (const fraction of [0.005, 0.5, 0.995]) {
    const value = percentile(stats, fraction), expected = c.min + fraction * (span + 1);
    expect(Math.abs(value - expected) <= tolerance, `${c.name}: percentile ${fraction} is ${value}, expected about ${expected}`);
  }
  const full = chooseLevels(stats, { levels: "full" });
  expect(full.black === c.full[0] && full.white === c.full[1], `${c.name}: full-range levels ${JSON.stringify(full)}, expected ${c.full}`);
  const minmax = chooseLevels(stats, { levels: "minmax" });
  expect(minmax.black === c.min && minmax.white === c.max, `${c.name}: min/max levels ${JSON.stringify(minmax)}`);
  const manual = chooseLevels(stats, { levels: "manual", black: 3, white: 7 });
  expect(manual.black === 3 && manual.white === 7, `${c.name}: manual levels ${JSON.stringify(manual)}`);
  const partial = chooseLevels(stats, { levels: "manual", black: NaN, white: 7 });
  expect(partial.black === c.min && partial.white === c.max, `${c.name}: manual levels without black fall back to min/max`);
  const percentiles = chooseLevels(stats, { levels: "percentile", low: 1, high: 99 });
  expect(percentiles.black > c.min && percentiles.white < c.max && percentiles.black < percentiles.white,
         `${c.name}: 1-99 % levels ${JSON.stringify(percentiles)} within ${c.min}..${c.max}`);
}

// The histogram's axis: a few hot pixels do not stretch it to their value.
{
  const samples = Uint16Array.from({ length: 10000 }, (_, i) => (i < 3 ? 60000 : 1000 + (i % 200)));
  const stats = frameStatistics(samples);
  const levels = chooseLevels(stats, { levels: "percentile", low: 0.5, high: 99.5 });
  const histogram = displayHistogram(stats, levels);
  expect(histogram.lo === 1000 && histogram.hi < 2000, `hot pixels: axis ${histogram.lo}..${histogram.hi}`);
  const counted = histogram.counts.reduce((a, b) => a + b, 0);
  expect(counted === 9997, `hot pixels: ${counted} samples on the axis, expected the 9997 others`);
  const wide = displayHistogram(stats, { black: 1000, white: 60000 });
  expect(wide.hi === 60000 && wide.counts.reduce((a, b) => a + b, 0) === 10000, "a white level at the maximum shows every sample");
}

// Pixels: 8-bit ramp through linear grey is the identity; other maps and curves as named.
{
  const samples = ramp(Uint8Array, 256, 0);
  const stats = frameStatistics(samples);
  const out = new Uint32Array(256);
  const render = (curve, colormap, levels = { black: 0, white: 255 }) => {
    renderPixels(samples, out, stats, levels, curve, colormap);
    return Array.from(out);
  };
  const grey = render("linear", "grey");
  expect(grey.every((p, v) => channels(p).every((c) => c === v) && p >>> 24 === 255), "linear grey is the identity, opaque");
  const inverted = render("linear", "inverted");
  expect(inverted.every((p, v) => red(p) === 255 - v), "inverted grey is 255 - value");
  for (const curve of ["asinh", "log"]) {
    const lifted = render(curve, "grey");
    expect(lifted.every((p, v) => red(p) >= v) && red(lifted[25]) > 25 * 2, `${curve} lifts the faint values (10 % shows ${red(lifted[25])})`);
    expect(red(lifted[0]) === 0 && red(lifted[255]) === 255, `${curve} keeps black and white`);
  }
  const clipped = render("linear", "grey", { black: 100, white: 200 });
  expect(red(clipped[50]) === 0 && red(clipped[150]) === 128 && red(clipped[250]) === 255, "levels clip below black and above white");
  const heat = render("linear", "heat");
  expect(heat.every((p) => { const [r, g, b] = channels(p); return r >= g && g >= b; }), "heat has red >= green >= blue");
  expect(channels(heat[0]).every((c) => c === 0) && channels(heat[255]).every((c) => c === 255), "heat runs from black to white");
}

// Floats: NaN shows as black's colour; values map through the same curve table.
{
  const samples = Float32Array.from([0, 0.5, 1, NaN, -3, 9]);
  const out = new Uint32Array(samples.length);
  renderPixels(samples, out, frameStatistics(samples), { black: 0, white: 1 }, "linear", "grey");
  expect(Array.from(out, red).join() === "0,128,255,0,0,255", `float pixels ${Array.from(out, red)}`);
}

// Viridis: dark violet to yellow, brighter all along.
{
  const viridis = colormapTable("viridis");
  const [r0, g0, b0] = channels(viridis[0]), [r1, g1, b1] = channels(viridis[255]);
  expect(b0 > r0 && r0 > g0 && r0 + g0 + b0 < 200, `viridis starts dark violet: ${[r0, g0, b0]}`);
  expect(r1 > 200 && g1 > 200 && b1 < 80, `viridis ends yellow: ${[r1, g1, b1]}`);
  const luma = Array.from(viridis, (p) => { const [r, g, b] = channels(p); return 0.2126 * r + 0.7152 * g + 0.0722 * b; });
  expect(luma.every((l, i) => i === 0 || l >= luma[i - 1] - 0.5), "viridis grows brighter along the map");
  expect(colormapTable("no such map") === colormapTable("grey"), "an unknown map is grey");
}

if (failures) {
  console.error(`live stretch: ${failures} check(s) failed`);
  process.exit(1);
}
console.log("live stretch: all checks passed");
