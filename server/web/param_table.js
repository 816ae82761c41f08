import { $, cameraParams, displayUnit, getJson } from "./common.js";
import { lastStatus } from "./camera.js";
import { ParamEditor, isEnumeration, rangeText } from "./param_editor.js";

// ---- All parameters ---------------------------------------------------------------------
// Every parameter of /params in one table, filtered as the operator types (by name, the
// camera's own name or the description). Writable parameters are edited in place with
// the same editors as the camera panel; read-only ones show their value as text. The
// rows are kept between refreshes so that a field being typed in keeps its focus.

const tableRows = new Map();  // name → { tr, editor, cells, search }

function typeText(entry) {
  if (isEnumeration(entry)) return "Enumeration";
  return entry.type || "–";
}

function makeRow(name) {
  const tr = document.createElement("tr");
  tr.dataset.name = name;
  const cell = (className) => {
    const td = document.createElement("td");
    if (className) td.className = className;
    tr.append(td);
    return td;
  };
  const nameCell = cell("param-name");
  const valueCell = cell("param-value");
  const holder = document.createElement("div");
  holder.className = "param-control";
  const answer = document.createElement("div");
  answer.className = "answer";
  answer.setAttribute("aria-live", "polite");
  valueCell.append(holder, answer);
  const cells = { name: nameCell, unit: cell("param-unit"), type: cell("param-type"),
                  range: cell("num param-range"), access: cell("param-access") };
  return { tr, editor: new ParamEditor(name, holder, answer), cells, search: "" };
}

function fillRow(row, name, entry) {
  row.cells.name.textContent = name;
  row.cells.name.title = entry.description || "";
  if (entry.camera && entry.camera !== name) {
    const own = document.createElement("span");
    own.className = "sub";
    own.textContent = " (" + entry.camera + ")";
    row.cells.name.append(own);
  }
  row.cells.unit.textContent = displayUnit(entry.unit);
  row.cells.type.textContent = typeText(entry);
  row.cells.range.textContent = rangeText(entry) || "–";
  row.cells.access.textContent = entry.write_access ? "RW" : "RO";
  row.tr.classList.toggle("read-only", !entry.write_access);
  row.search = [name, entry.camera || "", entry.description || ""].join("\n").toLowerCase();
  row.editor.update(entry);
}

function applyFilter() {
  const words = $("params-filter").value.toLowerCase().split(/\s+/).filter(Boolean);
  let shown = 0;
  for (const row of tableRows.values()) {
    const match = words.every((w) => row.search.includes(w));
    row.tr.hidden = !match;
    if (match) shown += 1;
  }
  const total = tableRows.size;
  $("params-count").textContent = total ? (shown === total ? total + " parameters" : shown + " of " + total + " shown") : "";
}

function showTable() {
  const params = cameraParams.params;
  const connected = !!lastStatus && lastStatus.connected === true;
  if (params) {
    const names = Object.keys(params);
    const same = names.length === tableRows.size && names.every((n) => tableRows.has(n));
    if (!same) {
      tableRows.clear();
      for (const name of names) tableRows.set(name, makeRow(name));
      $("params-rows").replaceChildren(...[...tableRows.values()].map((r) => r.tr));
    }
    for (const name of names) fillRow(tableRows.get(name), name, params[name]);
    applyFilter();
  }
  const usable = connected && params !== null;
  for (const row of tableRows.values()) row.editor.setEnabled(usable);
  $("params-table").classList.toggle("stale", !usable && tableRows.size > 0);
  const note = $("params-note");
  if (!lastStatus) note.textContent = tableRows.size ? "Server unreachable: the values are those last read." : "Server unreachable.";
  else if (!connected) note.textContent = tableRows.size ? "Camera not connected: the values are those last read." : "Connect the camera to see its parameters.";
  else if (cameraParams.error) note.textContent = "Cannot read the parameters: " + cameraParams.error;
  else note.textContent = "";
  note.hidden = note.textContent === "";
  note.className = connected && cameraParams.error ? "bad" : "";
}

// The link to the camera's native parameter document, when the adapter offers one.
async function showNativeDocument() {
  const link = $("params-native"), note = $("params-native-note");
  try {
    const answer = await getJson("/params/native");
    if (answer.available) {
      link.href = answer.content_url || "/params/native/content";
      const size = Number.isFinite(answer.size) ? ", " + (answer.size / 1024).toFixed(1) + " KiB" : "";
      link.textContent = "Native parameter document (" + (answer.extension || "?") + size + ")";
      link.hidden = false;
      note.textContent = "";
    } else {
      link.hidden = true;
      note.textContent = "Native document: " + (answer.message || "not available");
    }
  } catch (e) {
    link.hidden = true;
    note.textContent = "Native document: " + e.message;
  }
}

let nativeShownFor = null;  // whether the native document was looked up while connected
document.addEventListener("vistar:params", showTable);
document.addEventListener("vistar:status", () => {
  const connected = !!lastStatus && lastStatus.connected === true;
  if (connected !== nativeShownFor && lastStatus) {
    nativeShownFor = connected;
    showNativeDocument();
  }
  showTable();
});
$("params-filter").addEventListener("input", applyFilter);
