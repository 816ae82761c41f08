import { $, formatNumber, getJson } from "./common.js";
import { drawSparkline } from "./sparkline.js";

// ---- Statistics -------------------------------------------------------------------------
// Polls /statistics/current at the period the server's configuration suggests
// (gui.statistics_poll_period, kept between 0.5 and 10 s) and shows the capture and
// publishing figures. The camera's frame rate, the throughput and the latency of the
// last five minutes (at most) are plotted; the line breaks where acquisition was
// stopped or the server did not answer. The throughput plotted and shown first is that between two
// answers (bytes over the server's elapsed time); the server's own figure is the mean
// since acquisition started.

const WINDOW_MS = 5 * 60 * 1000;
const history = [];      // { t, fps, throughput, latency } per answer, oldest first
let pollMs = 2000;
let previous = null;     // the last answer with figures, for the throughput between answers
let timer = null;

const SERIES = [
  ["fps", "plot-fps", (v) => formatNumber(v, 3) + " fps"],
  ["throughput", "plot-throughput", (v) => formatNumber(v, 3) + " MB/s"],
  ["latency", "plot-latency", (v) => formatNumber(v, 3) + " ms"],
];

function setValue(id, text, bad = false) {
  const cell = $(id);
  cell.textContent = text;
  cell.classList.toggle("bad", bad);
}

const ms = (summary) => (summary && Number.isFinite(summary.mean) ? formatNumber(summary.mean, 3) + " ms" : "–");
const range = (summary) => (summary ? " (" + formatNumber(summary.min, 3) + " – " + formatNumber(summary.max, 3) + ")" : "");

// MB/s between two answers of one run, or null.
function currentThroughput(s) {
  const p = previous;
  if (!p || !(s.elapsed_s > p.elapsed_s) || !(s.frames_total >= p.frames_total)) return null;
  return (s.bytes_total - p.bytes_total) / 1048576 / (s.elapsed_s - p.elapsed_s);
}

function showState(text, className) {
  $("stats-state").textContent = text;
  $("stats-state").className = "sub " + className;
}

function showFigures(s) {
  const has = Number.isFinite(s.frames_total);
  const now = has ? currentThroughput(s) : null;
  setValue("stat-fps", has ? formatNumber(s.actual_fps, 4) + " fps" : "–");
  setValue("stat-throughput", has
    ? (now !== null && s.acquiring ? formatNumber(now, 4) + " MB/s now, " : "") + formatNumber(s.throughput_mbps, 4) + " MB/s mean"
    : "–");
  setValue("stat-latency", has ? ms(s.latency_ms) + range(s.latency_ms) : "–");
  setValue("stat-frames", has ? s.frames_total + " in " + formatNumber(s.elapsed_s, 4) + " s" : "–");
  setValue("stat-drops-capture", has ? String(s.frames_dropped_capture) : "–", s.frames_dropped_capture > 0);
  setValue("stat-drops-recording", has ? String(s.frames_dropped_recording) : "–", s.frames_dropped_recording > 0);
  setValue("stat-queue", has ? s.queue_occupancy + " of " + s.queue_capacity : "–",
           has && s.queue_capacity > 0 && s.queue_occupancy >= s.queue_capacity);
  const publish = s.publish;
  setValue("stat-publish", publish ? formatNumber(publish.fps, 4) + " fps, " + publish.frames_published + " images" : "–");
  setValue("stat-encode", publish ? ms(publish.encode_ms) + range(publish.encode_ms) : "–");
  if (has && s.acquiring) {
    history.push({ t: Date.now(), fps: s.actual_fps, throughput: now ?? s.throughput_mbps, latency: s.latency_ms && s.latency_ms.mean });
  } else {
    history.push({ t: Date.now(), fps: null, throughput: null, latency: null });
  }
  previous = has ? s : null;
}

// The plots span from the first sample with figures to now, at least 10 s and at most
// the five minutes kept.
function plotSpanMs(now) {
  const first = history.find((h) => SERIES.some(([key]) => Number.isFinite(h[key])));
  return first ? Math.min(WINDOW_MS, Math.max(10000, now - first.t)) : WINDOW_MS;
}

function drawPlots() {
  const now = Date.now();
  while (history.length && history[0].t < now - WINDOW_MS) history.shift();
  const span = plotSpanMs(now);
  $("stat-plots-span").textContent = "Last " + (span >= 60000 ? Math.round(span / 60000) + " min" : Math.round(span / 1000) + " s");
  for (const [key, canvasId, format] of SERIES) {
    const points = history.map((h) => ({ t: h.t, v: h[key] }));
    drawSparkline($(canvasId), points, now, span);
    const values = points.map((p) => p.v).filter(Number.isFinite);
    $(canvasId + "-range").textContent = values.length
      ? format(Math.min(...values)) + " – " + format(Math.max(...values)) : "no data";
  }
}

function showAnswer(s) {
  $("statistics").classList.remove("stale");
  if (s.enabled === false) {
    showState("disabled in the server's configuration", "off");
  } else if (!Number.isFinite(s.frames_total)) {
    showState(s.acquiring ? "acquiring, no frame yet" : "no frames captured yet", "");
  } else {
    showState(s.acquiring ? "acquiring" : "stopped: figures of the last run", s.acquiring ? "ok" : "");
  }
  showFigures(s);
  if (s.capture_error) showState("capture ended by an error: " + s.capture_error, "bad");
}

export async function pollStatistics() {
  clearTimeout(timer);
  try {
    showAnswer(await getJson("/statistics/current"));
  } catch (e) {
    showState("no figures: " + e.message, "bad");
    $("statistics").classList.add("stale");
    history.push({ t: Date.now(), fps: null, throughput: null, latency: null });
    previous = null;
  }
  drawPlots();
  timer = setTimeout(pollStatistics, document.hidden ? Math.max(pollMs, 5000) : pollMs);
}

// The poll period from the server's configuration; the default stays when it has none.
export async function loadStatisticsPeriod() {
  try {
    const config = await getJson("/config");
    const period = config && config.gui ? config.gui.statistics_poll_period : undefined;
    if (Number.isFinite(period) && period > 0) pollMs = Math.min(10, Math.max(0.5, period)) * 1000;
  } catch (e) {
    // The default period serves until the configuration can be read.
  }
}
