import { $ } from "./common.js";
import { lastStatus, fetchStatus } from "./camera.js";

// ---- Live view ------------------------------------------------------------------
// A worker receives the frames (WebSocket /stream, or polling /image), decodes and
// stretches them, and hands over ready pixels; this page only draws them. The worker
// takes the next frame only after this page has drawn the last one, so frames that
// arrive meanwhile are dropped in favour of the newest.

const canvas = $("live-canvas");
const context = canvas.getContext("2d");
const worker = new Worker("/web/live_worker.js");

function setNote(text) {
  $("view-note").textContent = text;
  $("view-note").style.display = text ? "" : "none";
}

const shownTimes = [];
function countShown() {
  const now = performance.now();
  shownTimes.push(now);
  while (shownTimes.length && now - shownTimes[0] > 3000) shownTimes.shift();
  const span = (shownTimes[shownTimes.length - 1] - shownTimes[0]) / 1000;
  $("frame-rate").textContent = shownTimes.length > 1 && span > 0
    ? ((shownTimes.length - 1) / span).toFixed(1) + " fps" : "–";
}

function fitCanvas(width, height) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
}

function showInfo(meta) {
  canvas.classList.remove("empty");
  setNote("");
  $("frame-id").textContent = meta.frame_id;
  $("frame-size").textContent = meta.width + " × " + meta.height;
  $("frame-type").textContent = meta.datatype + " (" + meta.bytes_per_pixel + " B/px)";
  $("frame-encoding").textContent = meta.encoding;
  countShown();
}

function draw(message) {
  let spare = null;
  try {
    if (message.bitmap) {
      fitCanvas(message.bitmap.width, message.bitmap.height);
      context.drawImage(message.bitmap, 0, 0);
      message.bitmap.close();
    } else {
      fitCanvas(message.width, message.height);
      const pixels = new Uint8ClampedArray(message.pixels);
      context.putImageData(new ImageData(pixels, message.width, message.height), 0, 0);
      spare = message.pixels;
    }
    showInfo(message.meta);
  } finally {
    // Hand the pixel buffer back for reuse and ask for the next frame.
    if (spare) worker.postMessage({ cmd: "drawn", spare }, [spare]);
    else worker.postMessage({ cmd: "drawn" });
  }
}

let pendingDraw = null;
worker.onmessage = (event) => {
  const message = event.data;
  switch (message.kind) {
    case "frame":
      // Draw at the next display refresh; the worker waits for it.
      pendingDraw = message;
      requestAnimationFrame(() => { const m = pendingDraw; pendingDraw = null; if (m) draw(m); });
      break;
    case "note": setNote(message.text); break;
    case "mode": $("live-mode").textContent = message.text; break;
    case "stream-closed":
      // Never opened: the server has no stream, so poll. Otherwise look again shortly.
      if (!message.opened) startPolling();
      else setTimeout(startLiveView, 2000);
      break;
  }
};

function streamingOn(status) {
  return status && status.streaming && status.streaming.enabled && status.streaming.protocol === "websocket";
}

function startPolling() {
  const maxFps = lastStatus && lastStatus.max_fps > 0 ? lastStatus.max_fps : 5;
  worker.postMessage({ cmd: "poll", url: location.origin + "/image", interval: 1000 / maxFps });
}

export async function startLiveView() {
  const status = await fetchStatus();
  // Without a status answer, try the stream and fall back to polling if it is refused.
  if (status === null || streamingOn(status)) {
    const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/stream";
    worker.postMessage({ cmd: "stream", url });
  } else {
    startPolling();
  }
}
