import { $, formatSeconds } from "./common.js";

// ---- Telemetry ------------------------------------------------------------------
// Polls /telemetry/current at the server's sampling period (kept between 1 and 10 s)
// and shows every sampled parameter with its unit and the age of its sample. The page
// itself keeps the numeric values of the last few minutes and plots each on a small
// canvas, redrawn only when a new sample arrives; the ages tick once a second.

const TELEMETRY_WINDOW_S = 300;   // history kept and plotted, in seconds
const TELEMETRY_TIMEOUT_MS = 5000;
const telemetryRows = new Map();  // parameter name → row (cells, history, last sample)
let telemetryPeriod = null;       // the server's sampling period in seconds, once known
let telemetryTimer = null;
let telemetryFailingSince = null; // Date of the first failed poll in a row, or null
const plotColour = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() || "#d4b35a";

function telemetryPollMs() {
  const period = Number.isFinite(telemetryPeriod) && telemetryPeriod > 0 ? telemetryPeriod : 2;
  return Math.min(10, Math.max(1, period)) * 1000;
}

// Numbers with at most six significant digits (integer types in full).
function telemetryNumber(value, type) {
  if (!Number.isFinite(value)) return "–";
  if (type === "Int32" || (Number.isInteger(value) && Math.abs(value) < 1e15)) return String(value);
  return String(Number(value.toPrecision(6)));
}

function telemetryText(value, type) {
  if (typeof value === "number") return telemetryNumber(value, type);
  if (value === null) return "not finite";
  if (typeof value === "string") return value;
  if (typeof value === "boolean") return value ? "true" : "false";
  return JSON.stringify(value);
}

function formatAge(seconds) {
  if (!Number.isFinite(seconds)) return "–";
  const s = Math.max(0, Math.floor(seconds));
  if (s < 60) return s + " s ago";
  if (s < 3600) return Math.floor(s / 60) + " min " + String(s % 60).padStart(2, "0") + " s ago";
  return Math.floor(s / 3600) + " h " + String(Math.floor((s % 3600) / 60)).padStart(2, "0") + " min ago";
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function telemetryRow(name) {
  let row = telemetryRows.get(name);
  if (row) return row;
  const tr = document.createElement("tr");
  tr.dataset.name = name;
  const cell = (className) => {
    const td = document.createElement("td");
    td.className = className;
    tr.appendChild(td);
    return td;
  };
  const nameCell = cell("tel-name");
  nameCell.textContent = name;
  const valueCell = cell("tel-value-cell");
  const value = document.createElement("span");
  value.className = "tel-value";
  const unit = document.createElement("span");
  unit.className = "tel-unit";
  valueCell.append(value, unit);
  const age = cell("tel-age");
  const plot = cell("tel-plot");
  const range = cell("tel-range");
  row = { tr, nameCell, value, unit, age, plot, range, canvas: null, history: [], timestamp: NaN, type: "" };
  telemetryRows.set(name, row);
  return row;
}

// Draws a row's history: time across (the oldest kept sample to the newest), value up
// between the window's minimum and maximum; a non-finite value breaks the line.
function drawTelemetryPlot(row) {
  const points = row.history;
  let min = Infinity, max = -Infinity, finite = 0;
  for (const p of points) {
    if (!Number.isFinite(p.v)) continue;
    finite++;
    if (p.v < min) min = p.v;
    if (p.v > max) max = p.v;
  }
  if (finite === 0) {
    if (row.canvas) { row.canvas.remove(); row.canvas = null; }
    setText(row.range, "");
    return;
  }
  if (!row.canvas) {
    row.canvas = document.createElement("canvas");
    row.plot.appendChild(row.canvas);
  }
  const canvas = row.canvas;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.round(180 * ratio), height = Math.round(32 * ratio);
  if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
  const g = canvas.getContext("2d");
  g.fillStyle = "#0b0e14";
  g.fillRect(0, 0, width, height);
  const pad = 4 * ratio;
  const t0 = points[0].t, t1 = points[points.length - 1].t;
  const x = (t) => (t1 > t0 ? pad + ((t - t0) / (t1 - t0)) * (width - 2 * pad) : width - pad);
  const y = (v) => (max > min ? height - pad - ((v - min) / (max - min)) * (height - 2 * pad) : height / 2);
  g.strokeStyle = plotColour;
  g.fillStyle = plotColour;
  g.lineWidth = 1.5 * ratio;
  g.lineJoin = "round";
  g.beginPath();
  for (let i = 0; i < points.length; i++) {
    const p = points[i];
    if (!Number.isFinite(p.v)) continue;
    const joined = i > 0 && Number.isFinite(points[i - 1].v);
    const continues = i + 1 < points.length && Number.isFinite(points[i + 1].v);
    if (joined) g.lineTo(x(p.t), y(p.v));
    else if (continues) g.moveTo(x(p.t), y(p.v));
    else g.fillRect(x(p.t) - ratio, y(p.v) - ratio, 2 * ratio, 2 * ratio);  // a lone sample
  }
  g.stroke();
  const last = points[points.length - 1];
  if (Number.isFinite(last.v)) {
    g.beginPath();
    g.arc(x(last.t), y(last.v), 2.2 * ratio, 0, 2 * Math.PI);
    g.fill();
  }
  canvas.dataset.points = String(finite);
  canvas.title = finite + (finite === 1 ? " sample" : " samples") + " over " + formatSeconds(t1 - t0);
  const type = row.type;
  const minLine = document.createElement("div"), maxLine = document.createElement("div");
  maxLine.className = "tel-max";
  maxLine.textContent = "max " + telemetryNumber(max, type);
  minLine.className = "tel-min";
  minLine.textContent = "min " + telemetryNumber(min, type);
  row.range.replaceChildren(maxLine, minLine);
}

// Takes one sample into a row: the shown value and, for numbers, the history.
function takeTelemetrySample(row, entry) {
  const value = entry.value, type = typeof entry.type === "string" ? entry.type : "";
  const t = Number(entry.timestamp);
  row.type = type;
  setText(row.value, telemetryText(value, type));
  row.value.title = value === null ? "not a finite number" : "";
  setText(row.unit, typeof entry.unit === "string" ? entry.unit : "");
  const camera = typeof entry.camera === "string" && entry.camera !== row.tr.dataset.name ? "camera name " + entry.camera + ", " : "";
  row.nameCell.title = camera + "type " + type;
  row.timestamp = t;

  const numeric = typeof value === "number" || (value === null && (type === "Float" || type === "Double"));
  if (!numeric || !Number.isFinite(t)) {
    if (row.history.length || row.canvas) { row.history = []; drawTelemetryPlot(row); }
    return;
  }
  const history = row.history;
  const newest = history.length ? history[history.length - 1].t : -Infinity;
  if (t === newest) return;               // the same sampling pass as last time
  if (t < newest) history.length = 0;     // the server's clock went back: start again
  history.push({ t, v: typeof value === "number" ? value : NaN });
  let drop = 0;
  while (drop < history.length && history[drop].t < t - TELEMETRY_WINDOW_S) drop++;
  if (drop) history.splice(0, drop);
  drawTelemetryPlot(row);
}

export function updateTelemetryAges() {
  const now = Date.now() / 1000;
  const oldAfter = Math.max(5, 3 * (telemetryPeriod || 1));
  for (const row of telemetryRows.values()) {
    const age = now - row.timestamp;
    setText(row.age, formatAge(age));
    row.age.classList.toggle("old", age > oldAfter);
  }
}

function setTelemetryState(text, kind) {
  setText($("tel-state"), text);
  $("tel-state").className = "sub" + (kind ? " " + kind : "");
}

// The note in place of the table, shown while there is no row to show.
function setTelemetryNote(text, kind) {
  const rows = telemetryRows.size > 0;
  $("tel-wrap").hidden = !rows;
  $("tel-note").hidden = rows;
  setText($("tel-note"), text);
  $("tel-note").className = kind || "";
}

function showTelemetry(answer) {
  telemetryFailingSince = null;
  const period = Number(answer.sampling_period);
  telemetryPeriod = Number.isFinite(period) && period > 0 ? period : null;
  $("tel-table").classList.remove("stale");
  const parameters = answer.enabled && answer.parameters && typeof answer.parameters === "object" ? answer.parameters : {};
  const names = Object.keys(parameters).filter((name) => parameters[name] && typeof parameters[name] === "object");
  // Rows follow the answer: new names get a row, names no longer sampled lose theirs.
  for (const [name, row] of telemetryRows) {
    if (!Object.prototype.hasOwnProperty.call(parameters, name)) { row.tr.remove(); telemetryRows.delete(name); }
  }
  const body = $("tel-rows");
  names.forEach((name, i) => {
    const row = telemetryRow(name);
    takeTelemetrySample(row, parameters[name]);
    if (body.children[i] !== row.tr) body.insertBefore(row.tr, body.children[i] || null);
  });
  const every = telemetryPeriod ? "every " + telemetryPeriod + " s" : "";
  if (!answer.enabled) {
    setTelemetryState("disabled", "off");
    setTelemetryNote("Telemetry is disabled on this server (telemetry.enabled in its configuration).", "off");
  } else if (names.length === 0) {
    setTelemetryState("sampling " + every, "");
    setTelemetryNote("No samples yet: the server samples once the camera is connected.", "");
  } else {
    setTelemetryState(names.length + (names.length === 1 ? " parameter" : " parameters") + ", sampled " + every, "");
    setTelemetryNote("", "");
  }
  updateTelemetryAges();
}

function showTelemetryFailure(problem) {
  if (telemetryFailingSince === null) telemetryFailingSince = new Date();
  const since = telemetryFailingSince.toLocaleTimeString();
  const stale = telemetryRows.size > 0 ? "; the values shown are stale" : "";
  setTelemetryState((problem === "unreachable" ? "Server unreachable" : "Telemetry unavailable (" + problem + ")") +
                    " since " + since + stale, "bad");
  $("tel-table").classList.add("stale");
  setTelemetryNote("No telemetry: the server does not answer.", "bad");
}

export async function pollTelemetry() {
  clearTimeout(telemetryTimer);
  let answer = null, problem = null;
  try {
    const reply = await fetch("/telemetry/current", { cache: "no-store", signal: AbortSignal.timeout(TELEMETRY_TIMEOUT_MS) });
    if (!reply.ok) {
      problem = "HTTP " + reply.status;
    } else {
      try { answer = await reply.json(); } catch (e) { problem = "unreadable answer"; }
      if (answer !== null && (typeof answer !== "object" || typeof answer.enabled !== "boolean")) {
        answer = null;
        problem = "unexpected answer";
      }
    }
  } catch (e) {
    problem = e.name === "TimeoutError" ? "no answer" : "unreachable";
  }
  if (answer) showTelemetry(answer);
  else showTelemetryFailure(problem);
  telemetryTimer = setTimeout(pollTelemetry, telemetryPollMs());
}
