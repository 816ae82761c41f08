import { $, answerError, cameraParams, postJson, refreshParams, setParameter } from "./common.js";

// ---- Region of interest: drawn on the image, or the full sensor -------------------------
// "Draw on image" asks the live view for a rectangle (event "vistar:roi-draw"); the live
// view answers with "vistar:roi-drawn" carrying the rectangle in pixels of the frame
// shown (null when cancelled). The frame is the current region, so the sensor's region
// is the rectangle moved by the current offsets, rounded to the camera's increments
// and kept inside the sensor.

function showRoiResult(text, bad) {
  $("roi-result").textContent = text;
  $("roi-result").className = bad ? "sub bad" : "sub";
}

const numberOr = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

// One axis: the offset and size covering [start, end) of the sensor's (binned) pixels,
// with the offset rounded down and the size to the nearest increment, both within
// their limits and the sensor's extent (the size's maximum counts from the current offset).
export function axisRegion(start, end, offsetEntry, sizeEntry) {
  const offsetStep = Math.max(1, numberOr(offsetEntry.increment, 1));
  const sizeStep = Math.max(1, numberOr(sizeEntry.increment, 1));
  const offsetMin = numberOr(offsetEntry.min, 0);
  const sizeMin = Math.max(sizeStep, numberOr(sizeEntry.min, 1));
  const extent = numberOr(sizeEntry.max, sizeEntry.value) + offsetEntry.value;
  let offset = offsetMin + Math.floor((start - offsetMin) / offsetStep) * offsetStep;
  offset = Math.max(offsetMin, Math.min(offset, extent - sizeMin));
  const roundUp = (v) => Math.ceil(v / sizeStep) * sizeStep;
  let size = Math.round((end - offset) / sizeStep) * sizeStep;
  size = Math.max(roundUp(sizeMin), Math.min(size, Math.floor((extent - offset) / sizeStep) * sizeStep));
  return { offset, size };
}

// The sensor region of a rectangle drawn on the current frame, or throws with a reason.
export function sensorRegion(rect, params) {
  const need = ["Width", "Height", "OffsetX", "OffsetY"];
  const missing = need.filter((n) => !params || !params[n] || typeof params[n].value !== "number");
  if (missing.length) throw new Error("The camera does not offer " + missing.join(", "));
  if (!(rect.width >= 1 && rect.height >= 1)) throw new Error("The rectangle is empty");
  const x = axisRegion(params.OffsetX.value + rect.x, params.OffsetX.value + rect.x + rect.width, params.OffsetX, params.Width);
  const y = axisRegion(params.OffsetY.value + rect.y, params.OffsetY.value + rect.y + rect.height, params.OffsetY, params.Height);
  return { OffsetX: x.offset, Width: x.size, OffsetY: y.offset, Height: y.size };
}

// The writes that take the camera from `params` to `region` with every step inside the
// sensor: on each axis a shrinking size goes before the offset, a growing one after it.
// Values the camera has already are left alone.
export function regionWrites(region, params) {
  const writes = [];
  for (const [offsetName, sizeName] of [["OffsetX", "Width"], ["OffsetY", "Height"]]) {
    const axis = region[sizeName] <= params[sizeName].value ? [sizeName, offsetName] : [offsetName, sizeName];
    for (const name of axis) if (region[name] !== params[name].value) writes.push([name, region[name]]);
  }
  return writes;
}

// The answers of earlier writes to single fields no longer apply.
function clearFieldAnswers() {
  for (const answer of document.querySelectorAll("#camera-roi .answer")) answer.textContent = "";
}

async function applyRegion(rect) {
  clearFieldAnswers();
  let params = cameraParams.params;
  if (!params) params = (await refreshParams()).params;
  let region;
  try { region = sensorRegion(rect, params); } catch (e) { showRoiResult(e.message, true); return; }
  const writes = regionWrites(region, params);
  const what = region.Width + " × " + region.Height + " at " + region.OffsetX + ", " + region.OffsetY;
  showRoiResult("Setting the region " + what + "…", false);
  for (const [name, value] of writes) {
    const result = await setParameter(name, value);
    if (!result.ok) {
      showRoiResult("Region " + what + " not set: " + name + " = " + value + ": " + result.message, true);
      await refreshParams();
      return;
    }
  }
  showRoiResult("Region set: " + what + (writes.length ? "" : " (unchanged)"), false);
  await refreshParams();
}

let drawing = false;
function setDrawing(on) {
  drawing = on;
  $("roi-draw").classList.toggle("pending", on);
  $("roi-draw").textContent = on ? "Drawing… (Esc cancels)" : "Draw on image";
}

$("roi-draw").addEventListener("click", () => {
  if (drawing) return;
  setDrawing(true);
  showRoiResult("Drag a rectangle on the live image.", false);
  document.dispatchEvent(new CustomEvent("vistar:roi-draw"));
});

document.addEventListener("vistar:roi-drawn", (event) => {
  if (!drawing) return;  // not asked for by this panel
  setDrawing(false);
  const rect = event.detail;
  if (!rect) { showRoiResult("No region drawn (cancelled, or no live image to draw on).", false); return; }
  applyRegion(rect);
});

$("roi-full").addEventListener("click", async () => {
  const button = $("roi-full");
  button.disabled = true;
  clearFieldAnswers();
  showRoiResult("Setting the full sensor…", false);
  try {
    const answer = await postJson("/reset_roi");
    const error = answerError(answer);
    if (error) {
      showRoiResult("Full sensor not set: " + error + (answer.failed ? " (" + answer.failed.join(", ") + ")" : ""), true);
    } else {
      const skipped = Array.isArray(answer.skipped) && answer.skipped.length ? "; skipped " + answer.skipped.join(", ") : "";
      showRoiResult("Full sensor: " + answer.sensor_width + " × " + answer.sensor_height + skipped, false);
    }
  } catch (e) {
    showRoiResult("Full sensor not set: " + e.message, true);
  } finally {
    button.disabled = false;
  }
  await refreshParams();
});
