"use strict";

// The live-view worker: gets frame messages, keeps only the newest, and turns it into
// pixels (raw frames stretched to grey) or a bitmap (JPEG) for the page.

let latest = null;        // newest frame message not yet processed (text or object)
let pageBusy = false;     // the page is drawing the last frame we sent
let working = false;
let spareBuffers = [];    // pixel buffers the page has handed back
let shownId = null;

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

// Splits an image message without parsing the large image text as JSON: the image is
// always the last member.
function parseImageMessage(text) {
  const marker = '"image":"';
  const at = text.lastIndexOf(marker);
  if (at < 0 || !text.endsWith('"}')) return JSON.parse(text);
  const head = JSON.parse(text.slice(0, at) + '"image":""}');
  head.image = text.slice(at + marker.length, text.length - 2);
  return head;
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

// Largest canvas side drawn: bigger frames are shown averaged over k x k blocks, which
// is all a screen can show and keeps drawing cheap.
const MAX_SIDE = 1024;

// Grey RGBA pixels of the frame (averaged over k x k blocks), stretched between the
// samples' minimum and maximum; NaN shows black. Returns the buffer and its size.
function stretch(samples, width, height) {
  const count = width * height;
  let min = Infinity, max = -Infinity;
  for (let i = 0; i < count; i++) {
    const v = samples[i];
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (!(max >= min)) { min = 0; max = 0; }
  const scale = 255 / (max - min > 1e-10 ? max - min : 1);
  const k = Math.max(1, Math.ceil(Math.max(width, height) / MAX_SIDE));
  const outWidth = Math.max(1, Math.floor(width / k)), outHeight = Math.max(1, Math.floor(height / k));
  let buffer = spareBuffers.pop();
  if (!buffer || buffer.byteLength !== outWidth * outHeight * 4) buffer = new ArrayBuffer(outWidth * outHeight * 4);
  const pixels = new Uint32Array(buffer);
  const grey = (v) => {
    let g = (v - min) * scale;
    g = g > 255 ? 255 : (g >= 0 ? g | 0 : 0);
    return 0xff000000 | (g << 16) | (g << 8) | g;
  };
  if (k === 1 && (samples instanceof Uint16Array || samples instanceof Int16Array || samples instanceof Uint8Array)) {
    // Integers of at most 16 bits: one table lookup per pixel.
    const base = samples instanceof Int16Array ? 32768 : 0;
    const lut = new Uint32Array(samples instanceof Uint8Array ? 256 : 65536);
    for (let v = min; v <= max; v++) lut[v + base] = grey(v);
    if (base) for (let i = 0; i < count; i++) pixels[i] = lut[samples[i] + base];
    else for (let i = 0; i < count; i++) pixels[i] = lut[samples[i]];
  } else if (k === 1) {
    for (let i = 0; i < count; i++) pixels[i] = grey(samples[i]);
  } else {
    const area = k * k;
    const sums = new Float64Array(outWidth);
    for (let oy = 0; oy < outHeight; oy++) {
      sums.fill(0);
      for (let y = oy * k; y < oy * k + k; y++) {
        const row = y * width;
        for (let ox = 0, x = 0; ox < outWidth; ox++) {
          let sum = 0;
          for (const end = x + k; x < end; x++) sum += samples[row + x];
          sums[ox] += sum;
        }
      }
      const out = oy * outWidth;
      for (let ox = 0; ox < outWidth; ox++) pixels[out + ox] = grey(sums[ox] / area);
    }
  }
  return { buffer, width: outWidth, height: outHeight };
}

async function render(frame) {
  if (frame.status !== "ok" || frame.image === undefined) return false;
  const width = frame.width, height = frame.height;
  if (!(width > 0 && height > 0)) return false;
  const meta = { frame_id: frame.frame_id, width, height, datatype: frame.datatype,
                 bytes_per_pixel: frame.bytes_per_pixel, encoding: frame.encoding };
  const bytes = decodeBase64(frame.image);
  if (frame.encoding === "jpeg") {
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
    pageBusy = true;
    postMessage({ kind: "frame", bitmap, meta }, [bitmap]);
  } else {
    const samples = samplesOf(bytes, frame.datatype, frame.bytes_per_pixel, width * height);
    if (!samples) {
      postMessage({ kind: "note", text: "Frame " + frame.frame_id + " has an unexpected size" });
      return false;
    }
    const image = stretch(samples, width, height);
    pageBusy = true;
    postMessage({ kind: "frame", pixels: image.buffer, width: image.width, height: image.height, meta },
                [image.buffer]);
  }
  shownId = frame.frame_id;
  return true;
}

// Takes the newest frame when the page is free; everything older is dropped.
async function work() {
  if (working) return;
  working = true;
  try {
    while (latest !== null && !pageBusy) {
      const message = latest;
      latest = null;
      try {
        const frame = typeof message === "string" ? parseImageMessage(message) : message;
        await render(frame);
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

function openStream(url) {
  postMessage({ kind: "mode", text: "WebSocket" });
  let opened = false;
  const socket = new WebSocket(url);
  socket.onopen = () => { opened = true; if (shownId === null) postMessage({ kind: "note", text: "Waiting for frames…" }); };
  socket.onmessage = (event) => offer(event.data);
  socket.onclose = () => postMessage({ kind: "stream-closed", opened });
}

let polling = false;
async function poll(url, interval) {
  for (;;) {
    const started = performance.now();
    try {
      const reply = await fetch(url + (shownId === null ? "" : "?since=" + shownId), { cache: "no-store" });
      const frame = parseImageMessage(await reply.text());
      if (frame.status === "error") postMessage({ kind: "note", text: frame.message || "No image" });
      else if (frame.message && shownId === null) postMessage({ kind: "note", text: frame.message });
      else if (frame.changed) {
        offer(frame);
        while (working || pageBusy) await new Promise((resolve) => setTimeout(resolve, 5));
      }
    } catch (e) {
      postMessage({ kind: "note", text: "Cannot fetch image: " + e.message });
    }
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, interval - (performance.now() - started))));
  }
}

onmessage = (event) => {
  const command = event.data;
  if (command.cmd === "drawn") {
    if (command.spare) spareBuffers = [command.spare];
    pageBusy = false;
    work();
  } else if (command.cmd === "stream") {
    openStream(command.url);
  } else if (command.cmd === "poll" && !polling) {
    polling = true;
    postMessage({ kind: "mode", text: "polling /image" });
    poll(command.url, command.interval);
  }
};
