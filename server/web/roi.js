import { $, answerError, cameraParams, postJson, refreshParams, setParameter } from "./common.js";
import { regionWrites, sensorRegion } from "./roi_region.js";

// ---- Region of interest: drawn on the image, or the full sensor -------------------------
// "Draw on image" asks the live view for a rectangle (event "vistar:roi-draw"); the live
// view answers with "vistar:roi-drawn" carrying the rectangle in pixels of the frame
// shown (null when cancelled); roi_region.js turns it into the sensor's region and the
// writes that set it.

function showRoiResult(text, bad) {
  $("roi-result").textContent = text;
  $("roi-result").className = bad ? "sub bad" : "sub";
}

// The answers of earlier writes to single fields no longer apply.
function clearFieldAnswers() {
  for (const answer of document.querySelectorAll("#camera-roi .answer")) answer.textContent = "";
}

// Both buttons wait while a region is being written.
function setRoiBusy(busy) {
  $("roi-draw").disabled = busy;
  $("roi-full").disabled = busy;
}

async function applyRegion(rect) {
  setRoiBusy(true);
  try {
    await writeRegion(rect);
  } finally {
    setRoiBusy(false);
  }
}

async function writeRegion(rect) {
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
  setRoiBusy(true);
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
    setRoiBusy(false);
  }
  await refreshParams();
});
