import { $, postRecording } from "./common.js";

// ---- Recorded files -------------------------------------------------------------
// A browser of the recording directory: its folders first, then its FITS files with
// their layout, planes and size. A file opens below the list with a preview of any
// plane of any image HDU, its HDUs, header cards and TIMESTAMPS table. Paths go back
// to the server as it listed them; it refuses anything outside the recording directory.

const FILE_TYPES = {
  "folder": "folder",
  "fits:single": "single frame",
  "fits:mef": "multi-extension",
  "fits:cube": "cube",
  "fits:cube:ts": "cube + timestamps",
};
const TIMESTAMP_ROWS_SHOWN = 2000;

export const files = {
  base: null,             // the recording directory, as the server names it
  dir: null,              // the folder shown
  entries: [],            // its entries, folders first
  selected: new Set(),    // paths of the selected entries
  lastSession: new Set(), // paths of the last session's files
  open: null,             // the file shown below the list: { path, name, hdus }
  confirmAction: null,    // what the confirmation's Delete button does
  listing: 0,             // number of the newest listing request
  preview: 0,             // number of the newest preview request
  plane: 0,
  depth: 1,
  sawRecording: false,
};

function joinPath(folder, name) { return folder.endsWith("/") ? folder + name : folder + "/" + name; }
function parentOf(path) { const at = path.lastIndexOf("/"); return at > 0 ? path.slice(0, at) : "/"; }
function baseName(path) { const parts = path.split("/").filter(Boolean); return parts.length ? parts[parts.length - 1] : path; }

function humanBytes(bytes) {
  if (!Number.isFinite(bytes)) return "–";
  const units = ["B", "KB", "MB", "GB", "TB", "PB"];
  let value = bytes, unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
  return (unit === 0 ? String(value) : value.toFixed(value < 10 ? 2 : 1)) + " " + units[unit];
}

function showFilesResult(text, bad) {
  $("files-result").textContent = text;
  $("files-result").className = bad ? "sub bad" : "sub";
}

function showDetailResult(text, bad) {
  $("detail-result").textContent = text;
  $("detail-result").className = bad ? "sub bad" : "sub";
}

function errorText(answer, fallback) { return answer.message || answer.error || fallback; }

// A folder the operator names: inside the folder shown, or, from a leading "/", inside
// the recording directory (a full path inside it is taken as it is).
function folderPath(text) {
  const name = text.trim();
  if (!name) return null;
  if (files.base && (name === files.base || name.startsWith(joinPath(files.base, "")))) return name;
  if (name.startsWith("/")) return joinPath(files.base || "/", name.replace(/^\/+/, ""));
  return joinPath(files.dir || files.base || ".", name);
}

function showCrumbs() {
  const crumbs = $("files-crumbs");
  crumbs.replaceChildren();
  if (!files.base || !files.dir) return;
  const trail = [{ label: baseName(files.base) || files.base, path: files.base }];
  const inside = files.dir.startsWith(joinPath(files.base, "")) ? files.dir.slice(joinPath(files.base, "").length) : "";
  let path = files.base;
  for (const part of inside.split("/").filter(Boolean)) {
    path = joinPath(path, part);
    trail.push({ label: part, path });
  }
  trail.forEach((step, i) => {
    if (i > 0) {
      const sep = document.createElement("span");
      sep.className = "sep";
      sep.textContent = "/";
      crumbs.appendChild(sep);
    }
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = step.label;
    button.title = step.path;
    button.disabled = i === trail.length - 1;
    button.addEventListener("click", () => listFolder(step.path));
    crumbs.appendChild(button);
  });
  $("files-up").disabled = files.dir === files.base;
}

function updateSelectionButtons() {
  const count = files.selected.size;
  $("files-move").disabled = count === 0;
  $("files-delete-selected").disabled = count === 0;
  const all = $("files-select-all");
  all.checked = count > 0 && count === files.entries.length;
  all.indeterminate = count > 0 && count < files.entries.length;
}

function fileRow(entry) {
  const tr = document.createElement("tr");
  tr.className = entry.type === "folder" ? "folder" : "file";
  tr.dataset.path = entry.path;
  if (files.open && files.open.path === entry.path) tr.classList.add("open");
  const cell = (className) => {
    const td = document.createElement("td");
    if (className) td.className = className;
    tr.appendChild(td);
    return td;
  };
  const check = document.createElement("input");
  check.type = "checkbox";
  check.checked = files.selected.has(entry.path);
  check.setAttribute("aria-label", "Select " + entry.name);
  check.addEventListener("change", () => {
    if (check.checked) files.selected.add(entry.path); else files.selected.delete(entry.path);
    updateSelectionButtons();
  });
  cell("").appendChild(check);
  const open = document.createElement("button");
  open.type = "button";
  open.className = "entry";
  open.textContent = entry.name;
  open.title = entry.path;
  open.addEventListener("click", () => (entry.type === "folder" ? listFolder(entry.path) : openFile(entry)));
  const nameCell = cell("name");
  nameCell.appendChild(open);
  if (files.lastSession.has(entry.path)) {
    const badge = document.createElement("span");
    badge.className = "badge";
    badge.textContent = "last session";
    nameCell.appendChild(badge);
  }
  cell("type").textContent = FILE_TYPES[entry.type] || entry.type;
  cell("num planes").textContent = entry.type === "folder" ? "" : String(entry.planes);
  cell("num size").textContent = entry.type === "folder" ? "" : humanBytes(entry.size);
  return tr;
}

function showEntries() {
  $("files-rows").replaceChildren(...files.entries.map(fileRow));
  const folders = files.entries.filter((e) => e.type === "folder");
  $("files-folders").replaceChildren(...["..", "/"].concat(folders.map((e) => e.name)).map((name) => {
    const option = document.createElement("option");
    option.value = name;
    return option;
  }));
  const note = $("files-note");
  note.hidden = files.entries.length > 0;
  note.textContent = "No folders or FITS files here.";
  updateSelectionButtons();
}

// Lists a folder (null: the recording directory), keeping the selection of entries that
// are still there when the folder stays the same.
export async function listFolder(dir) {
  const request = ++files.listing;
  const [answer, last] = await Promise.all([
    postRecording("/recording/storage", dir ? { dir } : {}),
    postRecording("/recording/files"),
  ]);
  if (request !== files.listing) return;  // a newer listing takes over
  if (answer.status === "error" || !Array.isArray(answer.files)) {
    showFilesResult("Cannot list the folder: " + errorText(answer, "no answer"), true);
    return;
  }
  if (dir && answer.directory !== dir) showFilesResult("That folder is outside the recording directory.", true);
  const moved = answer.directory !== files.dir;
  files.base = answer.base_directory;
  files.dir = answer.directory;
  const byName = (a, b) => a.name.localeCompare(b.name, undefined, { numeric: true });
  const entries = answer.files.filter((e) => e && typeof e.path === "string");
  files.entries = entries.filter((e) => e.type === "folder").sort(byName)
    .concat(entries.filter((e) => e.type !== "folder").sort(byName));
  files.lastSession = new Set(Array.isArray(last.files) ? last.files : []);
  const paths = new Set(files.entries.map((e) => e.path));
  if (moved) files.selected.clear();
  for (const path of files.selected) if (!paths.has(path)) files.selected.delete(path);
  const disk = Number.isFinite(answer.disk_available)
    ? humanBytes(answer.disk_available) + " free of " + humanBytes(answer.disk_capacity) : "disk space unknown";
  $("files-disk").textContent = answer.count + (answer.count === 1 ? " entry, " : " entries, ") +
                                humanBytes(answer.total_stored) + " here · " + disk;
  showCrumbs();
  showEntries();
}

export function refreshFiles() { return listFolder(files.dir); }

// Called with every /recording/status answer: a session that ended shows its files.
export function filesAfterRecordingStatus(status) {
  if (status && status.recording) files.sawRecording = true;
  else if (status && files.sawRecording) { files.sawRecording = false; refreshFiles(); }
}

function askToConfirm(text, action) {
  files.confirmAction = action;
  $("files-confirm-text").textContent = text;
  $("files-confirm").hidden = false;
  $("files-confirm-no").focus();
}

function closeConfirm() {
  files.confirmAction = null;
  $("files-confirm").hidden = true;
}

// Deletes entries one by one; gives how many went and the first refusal.
async function deleteEntries(paths) {
  let deleted = 0, problem = null;
  for (const path of paths) {
    const answer = await postRecording("/recording/delete", { file: path });
    if (answer.status === "ok") deleted++;
    else if (!problem) problem = baseName(path) + ": " + errorText(answer, "not deleted");
  }
  if (files.open && paths.includes(files.open.path) && deleted > 0) closeFile();
  return { deleted, problem };
}

function deleteSelected() {
  const paths = [...files.selected];
  if (!paths.length) return;
  const text = paths.length === 1 ? "Delete " + baseName(paths[0]) + "?" : "Delete the " + paths.length + " selected entries?";
  askToConfirm(text + " This cannot be undone.", async () => {
    const { deleted, problem } = await deleteEntries(paths);
    files.selected.clear();
    showFilesResult("Deleted " + deleted + " of " + paths.length + (problem ? "; " + problem : ""), problem !== null);
    await refreshFiles();
  });
}

async function moveSelected() {
  const paths = [...files.selected];
  const dest = folderPath($("files-move-dest").value);
  if (!paths.length) return;
  if (!dest) { showFilesResult("Name the folder to move into.", true); return; }
  const answer = await postRecording("/recording/move", { files: paths, dest });
  if (answer.status !== "ok") {
    showFilesResult("Move failed: " + errorText(answer, "no answer"), true);
    return;
  }
  showFilesResult("Moved " + answer.moved + (answer.moved === 1 ? " entry" : " entries") +
                  (answer.failed ? ", " + answer.failed + " failed" : "") + " to " + dest, answer.failed > 0);
  if (files.open && paths.includes(files.open.path) && answer.moved > 0) closeFile();
  files.selected.clear();
  $("files-move-dest").value = "";
  await refreshFiles();
}

async function makeFolder() {
  const path = folderPath($("files-new-folder").value);
  if (!path) { showFilesResult("Name the new folder.", true); return; }
  const answer = await postRecording("/recording/mkdir", { path });
  if (answer.status !== "ok") {
    showFilesResult("Cannot create the folder: " + errorText(answer, "no answer"), true);
    return;
  }
  showFilesResult("Folder created: " + path, false);
  $("files-new-folder").value = "";
  await refreshFiles();
}

// ---- One file: preview, HDUs, header, timestamps ----

function hduLabel(hdu) {
  const size = [hdu.width, hdu.height].concat(hdu.depth > 0 ? [hdu.depth] : []).join(" × ");
  return "HDU " + hdu.hdu + (hdu.naxis > 0 ? " (" + size + ")" : "") + (hdu.extname ? " " + hdu.extname : "");
}

function option(value, text) {
  const o = document.createElement("option");
  o.value = String(value);
  o.textContent = text;
  return o;
}

function closeFile() {
  files.open = null;
  files.preview++;
  $("file-detail").hidden = true;
  for (const row of $("files-rows").children) row.classList.remove("open");
}

async function openFile(entry) {
  files.open = { path: entry.path, name: entry.name, hdus: [] };
  for (const row of $("files-rows").children) row.classList.toggle("open", row.dataset.path === entry.path);
  $("file-detail").hidden = false;
  $("detail-name").textContent = entry.name;
  $("detail-name").title = entry.path;
  showDetailResult("Reading…", false);
  $("detail-hdu-rows").replaceChildren();
  $("header-cards").textContent = "";
  $("timestamps-note").textContent = "";
  $("timestamps-wrap").hidden = true;
  $("preview-image").hidden = true;
  $("preview-info").textContent = "";
  const answer = await postRecording("/recording/info", { file: entry.path });
  if (!files.open || files.open.path !== entry.path) return;
  if (answer.status !== "ok" || !Array.isArray(answer.hdus)) {
    showDetailResult(errorText(answer, "Cannot read the file"), true);
    return;
  }
  showDetailResult("", false);
  const hdus = answer.hdus;
  files.open.hdus = hdus;
  $("detail-hdu-rows").replaceChildren(...hdus.map((hdu) => {
    const tr = document.createElement("tr");
    const size = hdu.naxis > 0 ? [hdu.width, hdu.height].concat(hdu.depth > 0 ? [hdu.depth] : []).join(" × ") : "";
    for (const [text, className] of [[hdu.hdu, "num"], [hdu.type, ""], [hdu.extname || "", ""], [hdu.naxis, "num"],
                                     [size, "num"], [hdu.bitpix, "num"]]) {
      const td = document.createElement("td");
      td.className = className;
      td.textContent = String(text);
      tr.appendChild(td);
    }
    return tr;
  }));
  const images = hdus.filter((h) => h.type === "image" && h.naxis >= 2);
  $("preview-hdu").replaceChildren(...images.map((h) => option(h.hdu, hduLabel(h))));
  $("preview-hdu").disabled = images.length < 2;
  $("header-hdu").replaceChildren(option(0, "all HDUs"), ...hdus.map((h) => option(h.hdu, hduLabel(h))));
  if (images.length === 0) {
    setPlaneControls(1);
    $("preview-info").textContent = "No image to preview in this file.";
  } else {
    choosePreviewHdu(images[0].hdu);
  }
  if ($("detail-header").open) loadHeader();
  if ($("detail-timestamps").open) loadTimestamps();
}

function setPlaneControls(depth) {
  files.depth = Math.max(1, depth);
  const many = files.depth > 1;
  for (const id of ["preview-prev", "preview-plane", "preview-next"]) $(id).hidden = !many;
  $("preview-plane").max = String(files.depth - 1);
}

function choosePreviewHdu(number) {
  const hdu = files.open && files.open.hdus.find((h) => h.hdu === number);
  if (!hdu) return;
  $("preview-hdu").value = String(number);
  setPlaneControls(hdu.naxis > 2 ? hdu.depth : 1);
  showPlane(0);
}

// Shows one plane of the chosen HDU; only the newest request's answer is drawn.
async function showPlane(plane) {
  if (!files.open) return;
  const chosen = Math.min(Math.max(0, Math.round(plane) || 0), files.depth - 1);
  files.plane = chosen;
  $("preview-plane").value = String(chosen);
  $("preview-prev").disabled = chosen <= 0;
  $("preview-next").disabled = chosen >= files.depth - 1;
  const hdu = Number($("preview-hdu").value);
  const request = ++files.preview;
  const file = files.open.path;
  $("preview-image").classList.add("loading");
  $("preview-info").textContent = (files.depth > 1 ? "plane " + chosen + " of 0–" + (files.depth - 1) + " · " : "") + "loading…";
  const stretch = $("preview-levels").value;
  const answer = await postRecording("/recording/image", { hdu, frame: chosen, file, stretch });
  if (request !== files.preview) return;
  $("preview-image").classList.remove("loading");
  if (answer.status !== "ok" || typeof answer.image !== "string") {
    $("preview-info").textContent = "No preview: " + errorText(answer, "no answer");
    $("preview-image").hidden = true;
    return;
  }
  const image = $("preview-image");
  image.src = "data:image/jpeg;base64," + answer.image;
  image.dataset.hdu = String(answer.hdu);
  image.dataset.frame = String(answer.frame);
  image.dataset.stretch = stretch;
  image.hidden = false;
  $("preview-info").textContent = (answer.depth > 1 ? "plane " + answer.frame + " of 0–" + (answer.depth - 1) + " · " : "") +
                                  answer.width + " × " + answer.height + " · HDU " + answer.hdu;
}

async function loadHeader() {
  if (!files.open) return;
  const file = files.open.path;
  const hdu = Number($("header-hdu").value) || 0;
  $("header-cards").textContent = "Reading…";
  const answer = await postRecording("/recording/header", { hdu, file });
  if (!files.open || files.open.path !== file) return;
  if (answer.status !== "ok" || !Array.isArray(answer.hdus)) {
    $("header-cards").textContent = errorText(answer, "Cannot read the header");
    return;
  }
  const blocks = answer.hdus.map((h) => (answer.hdus.length > 1 ? "── HDU " + h.hdu + " ──\n" : "") + h.cards.join("\n"));
  $("header-cards").textContent = blocks.length ? blocks.join("\n\n") : "No such HDU.";
}

function cellText(value) {
  if (value === null || value === undefined) return "–";
  return typeof value === "number" && !Number.isInteger(value) ? value.toFixed(6) : String(value);
}

// JSON text with every integer of 16 digits or more turned into a string: camera
// timestamps in ns exceed what a JavaScript number holds exactly. Strings are skipped.
function quoteLongIntegers(text) {
  const parts = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      for (i++; i < text.length && text[i] !== '"'; i++) if (text[i] === "\\") i++;
    } else if (c === "-" || (c >= "0" && c <= "9")) {
      let end = i + 1;
      while (end < text.length && "0123456789.eE+-".includes(text[end])) end++;
      const number = text.slice(i, end);
      if (/^-?\d{16,}$/.test(number)) parts.push(text.slice(start, i), '"' + number + '"');
      else parts.push(text.slice(start, end));
      start = end;
      i = end - 1;
    }
  }
  parts.push(text.slice(start));
  return parts.join("");
}

async function fetchTimestamps(file) {
  try {
    const reply = await fetch("/recording/timestamps", { method: "POST", cache: "no-store", body: JSON.stringify({ file }) });
    const body = JSON.parse(quoteLongIntegers(await reply.text()));
    return body && typeof body === "object" ? body : { status: "error", message: "HTTP " + reply.status };
  } catch (e) {
    return { status: "error", message: e.message };
  }
}

async function loadTimestamps() {
  if (!files.open) return;
  const file = files.open.path;
  $("timestamps-note").textContent = "Reading…";
  $("timestamps-wrap").hidden = true;
  const answer = await fetchTimestamps(file);
  if (!files.open || files.open.path !== file) return;
  if (answer.status !== "ok") {
    $("timestamps-note").textContent = errorText(answer, "Cannot read the timestamps");
    return;
  }
  if (!answer.has_timestamps) {
    $("timestamps-note").textContent = "This file has no TIMESTAMPS table.";
    return;
  }
  const rows = Array.isArray(answer.rows) ? answer.rows : [];
  $("timestamps-head").replaceChildren(...answer.columns.map((name) => {
    const th = document.createElement("th");
    th.textContent = name;
    return th;
  }));
  $("timestamps-rows").replaceChildren(...rows.slice(0, TIMESTAMP_ROWS_SHOWN).map((row) => {
    const tr = document.createElement("tr");
    for (const value of row) {
      const td = document.createElement("td");
      td.textContent = cellText(value);
      if (typeof value === "number" || /^-?\d+$/.test(value)) td.className = "num";
      tr.appendChild(td);
    }
    return tr;
  }));
  $("timestamps-note").textContent = answer.num_rows + (answer.num_rows === 1 ? " row" : " rows") +
    (rows.length > TIMESTAMP_ROWS_SHOWN ? ", the first " + TIMESTAMP_ROWS_SHOWN + " shown" : "");
  $("timestamps-wrap").hidden = false;
}

$("files-up").addEventListener("click", () => { if (files.dir && files.dir !== files.base) listFolder(parentOf(files.dir)); });
$("files-refresh").addEventListener("click", refreshFiles);
$("files-mkdir").addEventListener("click", makeFolder);
$("files-new-folder").addEventListener("keydown", (event) => { if (event.key === "Enter") makeFolder(); });
$("files-move").addEventListener("click", moveSelected);
$("files-delete-selected").addEventListener("click", deleteSelected);
$("files-select-all").addEventListener("change", (event) => {
  files.selected = new Set(event.target.checked ? files.entries.map((e) => e.path) : []);
  showEntries();
});
$("files-confirm-no").addEventListener("click", closeConfirm);
$("files-confirm-yes").addEventListener("click", async () => {
  const action = files.confirmAction;
  closeConfirm();
  if (action) await action();
});
$("detail-close").addEventListener("click", closeFile);
$("detail-delete").addEventListener("click", () => {
  if (!files.open) return;
  const { path, name } = files.open;
  askToConfirm("Delete " + name + "? This cannot be undone.", async () => {
    const { deleted, problem } = await deleteEntries([path]);
    files.selected.delete(path);
    showFilesResult(deleted ? "Deleted " + name : problem, !deleted);
    await refreshFiles();
  });
});
$("preview-hdu").addEventListener("change", () => choosePreviewHdu(Number($("preview-hdu").value)));
$("preview-plane").addEventListener("input", () => showPlane(Number($("preview-plane").value)));
$("preview-prev").addEventListener("click", () => showPlane(files.plane - 1));
$("preview-next").addEventListener("click", () => showPlane(files.plane + 1));
$("preview-levels").addEventListener("change", () => showPlane(files.plane));
$("header-hdu").addEventListener("change", loadHeader);
$("detail-header").addEventListener("toggle", () => { if ($("detail-header").open) loadHeader(); });
$("detail-timestamps").addEventListener("toggle", () => { if ($("detail-timestamps").open) loadTimestamps(); });
