import { $, cameraParams, displayUnit, forgetParams, refreshParams } from "./common.js";
import { lastStatus } from "./camera.js";
import { ParamEditor, rangeText } from "./param_editor.js";

// ---- Camera panel: the common controls ------------------------------------------------
// The parameters an operator changes most, each with its unit and limits from the
// camera's metadata. A row is shown only when the camera offers its parameter, and
// every row is disabled while the camera is not connected.

const COMMON_CONTROLS = [
  ["ExposureTime", "Exposure"],
  ["AcquisitionFrameRate", "Frame rate"],
  ["Gain", "Gain"],
  ["PixelFormat", "Pixel format"],
  ["BinningHorizontal", "Binning H"],
  ["BinningVertical", "Binning V"],
];
export const ROI_CONTROLS = [
  ["Width", "Width"],
  ["Height", "Height"],
  ["OffsetX", "Offset X"],
  ["OffsetY", "Offset Y"],
];

const rows = new Map();  // parameter name → { row, editor, unit, range }

function makeRow(container, name, label) {
  const row = document.createElement("div");
  row.className = "ctl-row";
  row.dataset.param = name;
  row.hidden = true;
  const caption = document.createElement("label");
  caption.htmlFor = "cam-" + name;
  caption.textContent = label;
  const holder = document.createElement("span");
  holder.className = "ctl-input";
  const unit = document.createElement("span");
  unit.className = "ctl-unit";
  const range = document.createElement("span");
  range.className = "ctl-range";
  const answer = document.createElement("span");
  answer.className = "answer";
  answer.id = "cam-" + name + "-answer";
  answer.setAttribute("aria-live", "polite");
  const meta = document.createElement("div");
  meta.className = "ctl-meta";
  meta.append(range, answer);
  row.append(caption, holder, unit, meta);
  container.append(row);
  rows.set(name, { row, editor: new ParamEditor(name, holder, answer, { id: "cam-" + name }), unit, range });
}

for (const [name, label] of COMMON_CONTROLS) makeRow($("camera-params"), name, label);
for (const [name, label] of ROI_CONTROLS) makeRow($("camera-roi"), name, label);

function connected() { return !!lastStatus && lastStatus.connected === true; }

function showParams() {
  const params = cameraParams.params;
  const usable = connected() && params !== null;
  $("camera-fields").disabled = !usable;
  for (const [name, { row, editor, unit, range }] of rows) {
    const entry = params ? params[name] : undefined;
    // Without an answer the rows stay as they were, disabled, so the panel keeps its shape.
    if (params !== null) {
      row.hidden = entry === undefined;
      editor.update(entry);
      unit.textContent = entry ? displayUnit(entry.unit) : "";
      range.textContent = entry ? rangeText(entry) : "";
    }
    editor.setEnabled(usable);
  }
  const note = $("camera-params-note");
  if (!connected()) note.textContent = lastStatus ? "Connect the camera to change its settings." : "";
  else note.textContent = cameraParams.error ? "Cannot read the parameters: " + cameraParams.error : "";
  note.className = connected() && cameraParams.error ? "sub bad" : "sub";
}

document.addEventListener("vistar:params", showParams);

// The parameters are read again whenever the camera connects (and cleared when it
// disconnects), besides after every write.
let wasConnected = null;
document.addEventListener("vistar:status", () => {
  const now = connected();
  if (now !== wasConnected) {
    wasConnected = now;
    if (now) refreshParams();
    else if (lastStatus) forgetParams();
  }
  showParams();
});
