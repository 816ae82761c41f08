import { $ } from "./common.js";

// ---- Header keywords of the recording panel ------------------------------------------
// Rows of a name and a value, kept in this browser's localStorage and sent as the start
// request's "keywords". The server checks them; its refusal is shown as the start's
// result.

const STORAGE_KEY = "vistar.recording.keywords";
const JSON_NUMBER = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?$/;

function savedRows() {
  try {
    const rows = JSON.parse(localStorage.getItem(STORAGE_KEY) || "[]");
    if (!Array.isArray(rows)) return [];
    return rows.filter((r) => r && typeof r.name === "string" && typeof r.value === "string");
  } catch (e) {
    return [];
  }
}

function currentRows() {
  return [...$("rec-keyword-rows").querySelectorAll(".rec-keyword")].map((row) => ({
    name: row.querySelector("input.name").value,
    value: row.querySelector("input.value").value,
  }));
}

function saveRows() {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(currentRows()));
  } catch (e) {
    // Storage is off: the rows last as long as the page.
  }
}

function input(className, placeholder, label, value) {
  const field = document.createElement("input");
  field.type = "text";
  field.className = className;
  field.placeholder = placeholder;
  field.spellcheck = false;
  field.setAttribute("aria-label", label);
  field.value = value;
  return field;
}

function addRow(name, value) {
  const row = document.createElement("div");
  row.className = "rec-keyword";
  const nameField = input("name", "NAME", "Keyword name", name);
  nameField.maxLength = 8;
  const valueField = input("value", "value", "Keyword value", value);
  const remove = document.createElement("button");
  remove.type = "button";
  remove.textContent = "×";
  remove.title = "Remove keyword";
  remove.setAttribute("aria-label", "Remove keyword");
  // FITS names are upper case.
  nameField.addEventListener("input", () => {
    const at = nameField.selectionStart;
    nameField.value = nameField.value.toUpperCase();
    nameField.setSelectionRange(at, at);
    saveRows();
  });
  valueField.addEventListener("input", saveRows);
  remove.addEventListener("click", () => { row.remove(); saveRows(); });
  row.append(nameField, valueField, remove);
  $("rec-keyword-rows").append(row);
  return row;
}

// A value as typed, as JSON: a number as written (2000 stays whole, 2000.0 real),
// true/false as logicals, a text in double quotes without them, anything else as text.
function valueJson(text) {
  const trimmed = text.trim();
  if (JSON_NUMBER.test(trimmed) || trimmed === "true" || trimmed === "false") return trimmed;
  if (text.length >= 2 && text.startsWith("\"") && text.endsWith("\"")) return JSON.stringify(text.slice(1, -1));
  return JSON.stringify(text);
}

// The "keywords" member as JSON text; null when no row has a name or a value.
export function keywordsJson() {
  const entries = currentRows()
    .filter((r) => r.name.trim() !== "" || r.value !== "")
    .map((r) => JSON.stringify(r.name.trim()) + ":" + valueJson(r.value));
  return entries.length ? "{" + entries.join(",") + "}" : null;
}

for (const row of savedRows()) addRow(row.name, row.value);
$("rec-keyword-add").addEventListener("click", () => {
  addRow("", "").querySelector("input.name").focus();
  saveRows();
});
