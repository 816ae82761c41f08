// The live-view worker (a module): receives the frames (the binary WebSocket stream
// /stream?format=binary, or polling /image), keeps only the newest, decodes it to
// samples (raw frames, whole or binned, as the camera's counts; JPEG previews as their
// 8-bit grey values), and renders them through the display stretch into a bitmap for the
// page, with the histogram and the levels used. It keeps the last frame to render it
// again when the stretch changes and to read pixel values.

import { frameStatistics, chooseLevels, displayHistogram, renderPixels } from "./stretch.js";

let latest = null;        // newest frame message not yet processed (text or object)
let pageBusy = false;     // the page is drawing the last bitmap we sent
let working = false;
let rerender = false;     // the stretch changed: render the current frame again
let current = null;       // the frame shown: { samples, width, height, meta, stats }
let pixels = null;        // RGBA buffer reused between frames
// levels null: the page leaves them to the frame: a JPEG preview as the server stretched
// it (its full range), samples in counts through percentiles.
let settings = { levels: null, low: 0.5, high: 99.5, black: NaN, white: NaN, curve: "linear", colormap: "grey" };

const B64 = (() => {
  const table = new Uint8Array(256);
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

// Base64 to bytes: the browser's own decoder where it has one, else a table.
function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
  let length = text.length;
  while (length > 0 && text.charCodeAt(length - 1) === 61) length--;  // '='
  const out = new Uint8Array((length * 3) >> 2);
  let o = 0, i = 0;
  for (; i + 4 <= length; i += 4) {
    const n = (B64[text.charCodeAt(i)] << 18) | (B64[text.charCodeAt(i + 1)] << 12) |
              (B64[text.charCodeAt(i + 2)] << 6) | B64[text.charCodeAt(i + 3)];
    out[o++] = n >> 16; out[o++] = (n >> 8) & 255; out[o++] = n & 255;
  }
  const rest = length - i;
  if (rest >= 2) {
    const n = (B64[text.charCodeAt(i)] << 18) | (B64[text.charCodeAt(i + 1)] << 12) |
              (rest === 3 ? B64[text.charCodeAt(i + 2)] << 6 : 0);
    out[o++] = n >> 16;
    if (rest === 3) out[o++] = (n >> 8) & 255;
  }
  return out;
}

// Splits an image message without parsing the large image text as JSON: the members
// before and after the image are parsed, the image (base64, which holds no quote) is cut
// out as it is.
function parseImageMessage(text) {
  const marker = '"image":"';
  const at = text.indexOf(marker);
  const end = at < 0 ? -1 : text.indexOf('"', at + marker.length);
  if (end < 0) return JSON.parse(text);
  const fields = JSON.parse(text.slice(0, at) + '"image":""' + text.slice(end + 1));
  fields.image = text.slice(at + marker.length, end);
  return fields;
}

// A binary stream message: a 4-byte little-endian length, a JSON header of that many
// bytes (the text message's members but the image), then the image's bytes.
const utf8 = new TextDecoder();
function parseBinaryMessage(buffer) {
  if (buffer.byteLength < 4) throw new Error("a stream message of " + buffer.byteLength + " bytes");
  const length = new DataView(buffer).getUint32(0, true);
  if (4 + length > buffer.byteLength) throw new Error("a stream message header past its end");
  const fields = JSON.parse(utf8.decode(new Uint8Array(buffer, 4, length)));
  fields.imageBytes = new Uint8Array(buffer, 4 + length);
  return fields;
}

// Typed view of raw pixel bytes (native byte order); null when they are too few.
function samplesOf(bytes, datatype, bytesPerPixel, count) {
  if (bytes.byteLength < count * bytesPerPixel) return null;
  const aligned = bytes.byteOffset % 8 === 0;
  const buffer = aligned ? bytes.buffer : bytes.slice().buffer;
  const offset = aligned ? bytes.byteOffset : 0;
  switch (datatype) {
    case "Int16": return new Int16Array(buffer, offset, count);
    case "UInt16": return new Uint16Array(buffer, offset, count);
    case "Int32": return new Int32Array(buffer, offset, count);
    case "UInt32": return new Uint32Array(buffer, offset, count);
    case "Float": return new Float32Array(buffer, offset, count);
    case "Double": return new Float64Array(buffer, offset, count);
    case "Int64": return Float64Array.from(new BigInt64Array(buffer, offset, count), Number);
    case "UInt64": return Float64Array.from(new BigUint64Array(buffer, offset, count), Number);
    default: return bytesPerPixel === 1 ? bytes.subarray(0, count) : null;
  }
}

// The 8-bit grey values of a JPEG preview (luma of its colours: the grey value itself
// for a grey image).
async function jpegSamples(bytes) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
  const { width, height } = bitmap;
  const context = new OffscreenCanvas(width, height).getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const rgba = context.getImageData(0, 0, width, height).data;
  const samples = new Uint8Array(width * height);
  for (let i = 0, j = 0; i < samples.length; i++, j += 4) {
    samples[i] = (rgba[j] * 77 + rgba[j + 1] * 150 + rgba[j + 2] * 29 + 128) >> 8;
  }
  return { samples, width, height };
}

// The frame's description for the page; the frame's own size falls back to the
// preview's for servers that do not send it.
function describe(frame, width, height) {
  return {
    frame_id: frame.frame_id, width, height, datatype: frame.datatype, encoding: frame.encoding,
    bytes_per_pixel: frame.bytes_per_pixel,
    frame_width: frame.frame_width > 0 ? frame.frame_width : width,
    frame_height: frame.frame_height > 0 ? frame.frame_height : height,
    stretch: typeof frame.stretch === "string" ? frame.stretch : null,
    binning: frame.binning > 1 ? frame.binning : 1,
  };
}

// Decodes a frame message into samples; null (with a note to the page) when it cannot.
async function decode(frame) {
  if (frame.status !== "ok" || (frame.image === undefined && frame.imageBytes === undefined)) return null;
  if (!(frame.width > 0 && frame.height > 0)) return null;
  const bytes = frame.imageBytes !== undefined ? frame.imageBytes : decodeBase64(frame.image);
  if (frame.encoding === "jpeg") {
    const image = await jpegSamples(bytes);
    return { samples: image.samples, width: image.width, height: image.height,
             meta: describe(frame, image.width, image.height) };
  }
  const samples = samplesOf(bytes, frame.datatype, frame.bytes_per_pixel, frame.width * frame.height);
  if (!samples) {
    postMessage({ kind: "note", text: "Frame " + frame.frame_id + " has an unexpected size" });
    return null;
  }
  return { samples, width: frame.width, height: frame.height, meta: describe(frame, frame.width, frame.height) };
}

// Renders the current frame with the stretch settings and hands the bitmap to the page.
async function present(isNew) {
  const frame = current;
  const levelsMode = settings.levels || (frame.meta.encoding === "jpeg" ? "full" : "percentile");
  const levels = chooseLevels(frame.stats, { ...settings, levels: levelsMode });
  const count = frame.width * frame.height;
  if (!pixels || pixels.length !== count) pixels = new Uint32Array(count);
  renderPixels(frame.samples, pixels, frame.stats, levels, settings.curve, settings.colormap);
  const image = new ImageData(new Uint8ClampedArray(pixels.buffer), frame.width, frame.height);
  const bitmap = await createImageBitmap(image);
  const histogram = displayHistogram(frame.stats, levels);
  pageBusy = true;
  postMessage({ kind: "frame", isNew, bitmap, meta: frame.meta, levels, histogram,
                settings: { levels: levelsMode, curve: settings.curve, colormap: settings.colormap } },
              [bitmap, histogram.counts.buffer]);
}

// Takes the newest frame (or renders the current one again) when the page is free;
// frames that arrive meanwhile replace one another.
async function work() {
  if (working) return;
  working = true;
  try {
    while (!pageBusy && (latest !== null || (rerender && current))) {
      const message = latest;
      latest = null;
      try {
        if (message !== null) {
          const fields = typeof message === "string" ? parseImageMessage(message)
            : message instanceof ArrayBuffer ? parseBinaryMessage(message) : message;
          const frame = await decode(fields);
          if (!frame) continue;
          frame.stats = frameStatistics(frame.samples);
          current = frame;
          rerender = false;
          await present(true);
        } else {
          rerender = false;
          await present(false);
        }
      } catch (e) {
        postMessage({ kind: "note", text: "Cannot show frame: " + e.message });
      }
    }
  } finally {
    working = false;
  }
}

function offer(message) {
  latest = message;
  work();
}

// ---- Transport: one WebSocket or one polling loop at a time ----------------------

let socket = null;
let pollGeneration = 0;   // a polling loop runs while its generation is the current one

function stopTransport() {
  pollGeneration++;
  if (socket) {
    const old = socket;
    socket = null;
    old.onopen = old.onmessage = old.onclose = old.onerror = null;
    old.close();
  }
}

function openStream(url) {
  stopTransport();
  const ws = new WebSocket(url);
  ws.binaryType = "arraybuffer";
  socket = ws;
  ws.onopen = () => postMessage({ kind: "stream-open" });
  ws.onmessage = (event) => offer(event.data);
  ws.onclose = () => {
    if (socket !== ws) return;
    socket = null;
    postMessage({ kind: "stream-closed" });
  };
}

async function poll(url, interval) {
  stopTransport();
  const generation = pollGeneration;
  while (generation === pollGeneration) {
    const started = performance.now();
    try {
      const shownId = current ? current.meta.frame_id : null;
      const reply = await fetch(url + (shownId === null ? "" : "?since=" + shownId), { cache: "no-store" });
      const frame = parseImageMessage(await reply.text());
      if (generation !== pollGeneration) break;
      postMessage({ kind: "poll-ok" });
      if (frame.status === "error") postMessage({ kind: "note", text: frame.message || "No image" });
      else if (frame.message && shownId === null) postMessage({ kind: "note", text: frame.message });
      else if (frame.changed) {
        offer(frame);
        while (working || pageBusy) await new Promise((resolve) => setTimeout(resolve, 5));
      }
    } catch (e) {
      if (generation === pollGeneration) postMessage({ kind: "poll-failed", text: "Cannot fetch image: " + e.message });
    }
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, interval - (performance.now() - started))));
  }
}

// The value of the current frame's sample at (x, y) in its own pixels, or null.
function probe(x, y) {
  if (!current || !(x >= 0 && y >= 0 && x < current.width && y < current.height)) return null;
  return Number(current.samples[Math.floor(y) * current.width + Math.floor(x)]);
}

onmessage = (event) => {
  const command = event.data;
  switch (command.cmd) {
    case "drawn":
      pageBusy = false;
      work();
      break;
    case "settings":
      settings = { ...settings, ...command.settings };
      rerender = true;
      work();
      break;
    case "probe":
      postMessage({ kind: "probe", x: command.x, y: command.y, value: probe(command.x, command.y),
                    frame_id: current ? current.meta.frame_id : null });
      break;
    case "stream": openStream(command.url); break;
    case "poll": poll(command.url, command.interval); break;
    case "stop": stopTransport(); break;
  }
};
