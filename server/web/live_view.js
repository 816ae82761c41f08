import { $ } from "./common.js";
import { lastStatus, fetchStatus } from "./camera.js";
import { Viewer } from "./viewer.js";
import { LevelsHistogram } from "./histogram.js";
import { saveSnapshot } from "./snapshot.js";

// ---- Live view ------------------------------------------------------------------
// A worker receives the frames (the binary WebSocket stream, or polling /image when the
// server streams nothing), stretches them and hands over bitmaps; this page shows them in the
// viewer. The worker takes the next frame only after this page has drawn the last one,
// so frames that arrive meanwhile are dropped in favour of the newest. The image is
// marked "not live" whenever the camera's state or the connection says so, and the
// stream is opened again on its own when the server is back. When the stream cannot be
// opened although the server answers (a proxy that refuses WebSockets, say), the page
// polls /image instead and tries the stream again now and then.

const worker = new Worker("/web/live_worker.js", { type: "module" });
const frameBox = $("view-frame");

let meta = null;            // description of the frame shown
let bitmap = null;          // the bitmap shown (owned by the viewer)
let transport = null;       // "stream" or "poll" while one is running
let streamOpen = false;
let retryDelay = 500;       // next reconnection delay (ms), doubled up to RETRY_MAX
let retryTimer = null;
let notLive = "No live view yet";   // why the image is not live, or null
const RETRY_MAX = 4000;
let streamRefusals = 0;     // stream attempts in a row that never opened, the server answering
let nextStreamTry = 0;      // while polling for that reason: when to try the stream again (ms)
const REFUSALS_BEFORE_POLLING = 3;
const STREAM_RETRY_WHILE_POLLING_MS = 15000;
let pollLabel = "polling /image";  // how the page says it polls, and why

const viewer = new Viewer($("live-canvas"), {
  onView: (scale) => { $("live-zoom").textContent = Math.round(scale * 100) + " %"; },
  onHover: (point, pointer) => requestReadout(point, pointer),
  onRoi: (rectangle) => announceRoi(rectangle),
});

const histogram = new LevelsHistogram($("live-histogram"), (black, white) => {
  setManualLevels(black, white);
});

// ---- Stretch settings -------------------------------------------------------------

// Until the operator picks levels the frame's kind decides them (the worker's choice
// is shown in the list): a JPEG preview as the server stretched it, counts by percentiles.
let levelsChosen = false;

function sendSettings(extra = {}) {
  worker.postMessage({ cmd: "settings", settings: {
    levels: levelsChosen ? $("live-levels").value : null, curve: $("live-curve").value,
    colormap: $("live-colormap").value, ...extra } });
}

// The levels the operator set by hand (the worker may still be rendering older ones).
let manualLevels = null;

function setManualLevels(black, white) {
  manualLevels = { black, white };
  levelsChosen = true;
  $("live-levels").value = "manual";
  $("live-black").value = formatValue(black);
  $("live-white").value = formatValue(white);
  sendSettings({ black, white });
}

function formatValue(value) {
  if (!Number.isFinite(value)) return "";
  return Number.isInteger(value) ? String(value) : value.toPrecision(6).replace(/\.?0+$/, "");
}

for (const id of ["live-curve", "live-colormap"]) $(id).addEventListener("change", () => sendSettings());
$("live-levels").addEventListener("change", () => {
  levelsChosen = true;
  // "Manual" keeps the levels shown until the operator moves them.
  const black = Number($("live-black").value), white = Number($("live-white").value);
  if ($("live-levels").value === "manual" && white > black) setManualLevels(black, white);
  else sendSettings();
});
for (const id of ["live-black", "live-white"]) {
  $(id).addEventListener("change", () => {
    const black = Number($("live-black").value), white = Number($("live-white").value);
    if ($("live-black").value !== "" && $("live-white").value !== "" && white > black) setManualLevels(black, white);
  });
}

// ---- Labels ---------------------------------------------------------------------

function setNote(text) {
  $("view-note").textContent = text;
  $("view-note").hidden = !text;
}

const shownTimes = [];
function countShown() {
  const now = performance.now();
  shownTimes.push(now);
  while (shownTimes.length && now - shownTimes[0] > 3000) shownTimes.shift();
  const span = (shownTimes[shownTimes.length - 1] - shownTimes[0]) / 1000;
  $("frame-rate").textContent = shownTimes.length > 1 && span > 0 && !notLive
    ? ((shownTimes.length - 1) / span).toFixed(1) + " fps" : "–";
}

function showLabels(m) {
  $("frame-id").textContent = m.frame_id;
  $("frame-size").textContent = m.frame_width + " × " + m.frame_height;
  $("frame-type").textContent = m.datatype;
  $("live-preview").textContent = m.encoding === "jpeg"
    ? m.width + " × " + m.height + " JPEG" + (m.stretch ? ", server stretch " + m.stretch : "")
    : m.width + " × " + m.height + " raw" + (m.binning > 1 ? ", binned " + m.binning + " × " + m.binning : "") +
      " (" + m.bytes_per_pixel + " B/px)";
}

// The levels to show: the operator's own when set by hand, else those the worker chose.
function shownLevels(rendered) {
  return $("live-levels").value === "manual" && manualLevels ? manualLevels : rendered;
}

function showLevels(levels) {
  if (document.activeElement !== $("live-black")) $("live-black").value = formatValue(levels.black);
  if (document.activeElement !== $("live-white")) $("live-white").value = formatValue(levels.white);
}

// ---- Frames from the worker -------------------------------------------------------

function draw(message) {
  try {
    meta = message.meta;
    bitmap = message.bitmap;
    viewer.setImage(bitmap);
    // What the image shows, for whoever inspects the page.
    $("live-canvas").dataset.stretch = [message.settings.levels, message.settings.curve, message.settings.colormap].join(" ");
    if (!levelsChosen) $("live-levels").value = message.settings.levels;
    const levels = shownLevels(message.levels);
    histogram.show(message.histogram, levels);
    showLevels(levels);
    showLabels(meta);
    $("live-snapshot").disabled = false;
    if (message.isNew) {
      setNote("");
      countShown();
    }
    updateLiveness();
  } finally {
    worker.postMessage({ cmd: "drawn" });
  }
}

worker.onmessage = (event) => {
  const message = event.data;
  switch (message.kind) {
    case "frame":
      // Draw at the next display refresh; the worker waits for it.
      requestAnimationFrame(() => draw(message));
      break;
    case "probe": showReadout(message); break;
    case "note": setNote(message.text); break;
    case "stream-open":
      streamOpen = true;
      streamRefusals = 0;
      retryDelay = 500;
      $("live-mode").textContent = "WebSocket";
      updateLiveness();
      break;
    case "stream-closed": {
      const opened = streamOpen;
      streamOpen = false;
      transport = null;
      $("live-mode").textContent = "WebSocket closed, reconnecting…";
      updateLiveness();
      // A stream that never opened counts against the stream only if the server answers.
      fetchStatus().then((status) => {
        if (!opened && status !== null && ++streamRefusals === REFUSALS_BEFORE_POLLING) {
          nextStreamTry = Date.now() + STREAM_RETRY_WHILE_POLLING_MS;
        }
        scheduleConnect();
      });
      break;
    }
    case "poll-ok": if (transport === "poll") $("live-mode").textContent = pollLabel; break;
    case "poll-failed":
      if (transport === "poll") $("live-mode").textContent = pollLabel + " (failing)";
      setNote(message.text);
      break;
  }
};

// ---- Readout under the cursor --------------------------------------------------------

let probePending = false, nextProbe = null, hoverPoint = null, hoverPointer = null;

function requestReadout(point, pointer) {
  hoverPoint = point;
  hoverPointer = pointer;
  if (!point || !meta) { $("live-readout").textContent = "Pixel: –"; return; }
  const x = Math.floor(point.x), y = Math.floor(point.y);
  if (probePending) { nextProbe = { x, y }; return; }
  probePending = true;
  worker.postMessage({ cmd: "probe", x, y });
}

// The frame's pixel under a point of the preview (frame and preview differ for a JPEG
// preview, scaled, and a binned one, each pixel a block of n x n).
function framePixel(x, y) {
  const m = meta;
  const scaleX = m.binning > 1 ? m.binning : m.frame_width / m.width;
  const scaleY = m.binning > 1 ? m.binning : m.frame_height / m.height;
  return { x: Math.min(m.frame_width - 1, Math.floor(x * scaleX)),
           y: Math.min(m.frame_height - 1, Math.floor(y * scaleY)) };
}

function showReadout(message) {
  probePending = false;
  if (nextProbe) {
    const { x, y } = nextProbe;
    nextProbe = null;
    probePending = true;
    worker.postMessage({ cmd: "probe", x, y });
  }
  if (!hoverPoint || !meta || message.value === null) return;
  // A reply for a pixel the cursor has left is not shown: the value belongs to another
  // pixel than the one the readout would name (the reply for the new one follows).
  if (message.x !== Math.floor(hoverPoint.x) || message.y !== Math.floor(hoverPoint.y)) return;
  const at = framePixel(hoverPoint.x, hoverPoint.y);
  const n = meta.binning;
  // A binned preview's value is the mean of the block that holds the pixel.
  const block = n > 1 ? " (mean of the " + n + " × " + n + " block at x " + Math.floor(hoverPoint.x) * n +
                        ", y " + Math.floor(hoverPoint.y) * n + ")" : "";
  const value = meta.encoding === "jpeg"
    ? message.value + " (8-bit JPEG value)"
    : formatValue(message.value) + " " + meta.datatype + block;
  const readout = $("live-readout");
  readout.textContent = "Pixel x " + at.x + ", y " + at.y + ": " + value;
  // The page position the value was read under, for tools that drive the pointer.
  readout.dataset.pointer = hoverPointer ? Math.round(hoverPointer.x) + "," + Math.round(hoverPointer.y) : "";
}

// ---- ROI drawing ------------------------------------------------------------------

function announceRoi(rectangle) {
  $("live-roi-hint").hidden = true;
  let detail = null;
  if (rectangle && meta) {
    const first = framePixel(rectangle.x0, rectangle.y0);
    // The far edge is exclusive: its pixel is the one just inside.
    const last = framePixel(Math.max(rectangle.x0, rectangle.x1 - 1e-9), Math.max(rectangle.y0, rectangle.y1 - 1e-9));
    detail = { x: first.x, y: first.y, width: last.x - first.x + 1, height: last.y - first.y + 1 };
  }
  document.dispatchEvent(new CustomEvent("vistar:roi-drawn", { detail }));
}

document.addEventListener("vistar:roi-draw", () => {
  if (!meta) {
    document.dispatchEvent(new CustomEvent("vistar:roi-drawn", { detail: null }));
    return;
  }
  $("live-roi-hint").hidden = false;
  viewer.startRoi();
});

// ---- Zoom buttons and snapshot ------------------------------------------------------

$("live-zoom-in").addEventListener("click", () => viewer.zoomBy(1.25));
$("live-zoom-out").addEventListener("click", () => viewer.zoomBy(0.8));
$("live-fit").addEventListener("click", () => viewer.fit());
$("live-one").addEventListener("click", () => viewer.oneToOne());
$("live-snapshot").addEventListener("click", async () => {
  if (!bitmap || !meta) return;
  try {
    await saveSnapshot(bitmap, meta.frame_id);
  } catch (e) {
    setNote("Snapshot failed: " + e.message);
  }
});

// ---- Liveness -------------------------------------------------------------------------

// Why the image is not live, from the last status and the stream's state; null if live.
function notLiveReason(status) {
  if (status === null) return "server unreachable";
  if (!status.connected) return "camera disconnected";
  if (status.state !== "Acquiring") return "acquisition stopped";
  if (transport === null || (transport === "stream" && !streamOpen)) return "reconnecting to the server";
  return null;
}

function updateLiveness() {
  const reason = notLiveReason(lastStatus);
  if (reason !== notLive) {
    // Rates measured before a pause say nothing about the next run.
    shownTimes.length = 0;
    $("frame-rate").textContent = "–";
    notLive = reason;
  }
  frameBox.classList.toggle("stale", Boolean(reason) && meta !== null);
  $("live-overlay").hidden = !reason || meta === null;
  $("live-overlay").textContent = reason ? "Not live: " + reason : "";
  if (!meta) setNote(reason ? "No live view: " + reason : "Waiting for frames…");
}

// ---- Camera frame rate ----------------------------------------------------------------

let rateRequest = null;
async function showCameraRate(status) {
  if (!status || status.state !== "Acquiring") { $("camera-rate").textContent = "–"; return; }
  if (rateRequest) return;
  rateRequest = (async () => {
    try {
      const reply = await fetch("/statistics/current", { cache: "no-store" });
      const stats = reply.ok ? await reply.json() : null;
      if (stats && stats.actual_fps > 0) {
        $("camera-rate").textContent = stats.actual_fps.toFixed(1) + " fps";
        return;
      }
      const params = await (await fetch("/params", { cache: "no-store" })).json();
      const rate = params.AcquisitionFrameRate && Number(params.AcquisitionFrameRate.value);
      $("camera-rate").textContent = Number.isFinite(rate) ? rate.toFixed(1) + " fps (set)" : "–";
    } catch (e) {
      $("camera-rate").textContent = "–";
    } finally {
      rateRequest = null;
    }
  })();
}

// ---- Connection ---------------------------------------------------------------------

function streamingOn(status) {
  return status && status.streaming && status.streaming.enabled && status.streaming.protocol === "websocket";
}

function scheduleConnect() {
  if (retryTimer !== null) return;
  const delay = retryDelay;
  retryDelay = Math.min(RETRY_MAX, retryDelay * 2);
  retryTimer = setTimeout(() => { retryTimer = null; connect(); }, delay);
}

function openStream() {
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/stream?format=binary";
  transport = "stream";
  streamOpen = false;
  $("live-mode").textContent = "WebSocket (connecting…)";
  worker.postMessage({ cmd: "stream", url });
}

function startPolling(status, why = "") {
  const maxFps = status && status.max_fps > 0 ? status.max_fps : 5;
  transport = "poll";
  pollLabel = "polling /image" + why;
  $("live-mode").textContent = pollLabel;
  worker.postMessage({ cmd: "poll", url: location.origin + "/image", interval: 1000 / maxFps });
}

// Whether the stream should be (tried) now: the server offers it and it has not been
// refused lately, or, after refusals, the next single try is due.
function streamWanted(status) {
  if (!streamingOn(status)) return false;
  if (streamRefusals < REFUSALS_BEFORE_POLLING) return true;
  if (Date.now() < nextStreamTry) return false;
  nextStreamTry = Date.now() + STREAM_RETRY_WHILE_POLLING_MS;
  retryDelay = 500;  // a refused try falls back to polling at once
  return true;
}

// Opens the stream, or polls when the server says it streams nothing; tries again
// later while the server cannot be reached.
async function connect() {
  const status = await fetchStatus();
  if (transport !== null) return;
  if (status === null) {
    $("live-mode").textContent = "server unreachable, retrying…";
    scheduleConnect();
  } else if (streamWanted(status)) {
    openStream();
  } else if (streamingOn(status)) {
    startPolling(status, " (the WebSocket is refused)");
  } else {
    startPolling(status);
  }
}

document.addEventListener("vistar:status", (event) => {
  const status = event.detail;
  // Polling is only a stand-in: back to the stream as soon as the server offers it (and,
  // after refusals, when the next try is due).
  if (transport === "poll" && streamWanted(status)) {
    worker.postMessage({ cmd: "stop" });
    transport = null;
    openStream();
  }
  updateLiveness();
  showCameraRate(status);
});

export function startLiveView() {
  sendSettings();
  connect();
}
