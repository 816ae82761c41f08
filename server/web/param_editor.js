import { displayUnit, formatNumber, refreshParams, setParameter } from "./common.js";

// ---- Parameter editors -------------------------------------------------------------
// One editor for one camera parameter, used by the camera panel and the parameter
// table alike: a choice list for enumerations, a checkbox for booleans, a number or
// text field otherwise (applied on Enter; choices and checkboxes on change), and plain
// text for read-only parameters. The server's answer to a write shows in the editor's
// answer element (errors in red), and the parameters are read again after every write
// so that the editor shows what the camera took.

export function isNumeric(entry) { return entry.type === "Int32" || entry.type === "Float"; }
export function isEnumeration(entry) { return Array.isArray(entry.allowed) && entry.allowed.length > 0; }

// The value as shown: numbers with up to 9 significant digits, booleans as words.
export function valueText(entry) {
  if (!entry) return "–";
  const v = entry.value;
  if (typeof v === "number") return formatNumber(v, 9);
  if (typeof v === "boolean") return v ? "true" : "false";
  return v === undefined || v === null ? "–" : String(v);
}

// "10 – 60000000, step 1" from the metadata; "" when it has no limits.
export function rangeText(entry) {
  const has = (k) => typeof entry[k] === "number";
  let text = "";
  if (has("min") || has("max")) text = (has("min") ? formatNumber(entry.min) : "…") + " – " + (has("max") ? formatNumber(entry.max) : "…");
  if (has("increment")) text += (text ? ", " : "") + "step " + formatNumber(entry.increment);
  return text;
}

function titleOf(name, entry) {
  const parts = [name];
  if (entry.description) parts.push(entry.description);
  const range = rangeText(entry);
  if (range) parts.push("Range " + range + (entry.unit ? " " + displayUnit(entry.unit) : ""));
  return parts.join("\n");
}

function makeControl(entry) {
  if (!entry.write_access) {
    const span = document.createElement("span");
    span.className = "param-ro";
    return span;
  }
  if (isEnumeration(entry)) {
    const select = document.createElement("select");
    for (const choice of entry.allowed) select.append(new Option(choice, choice));
    return select;
  }
  const input = document.createElement("input");
  if (entry.type === "Bool") {
    input.type = "checkbox";
    return input;
  }
  input.spellcheck = false;
  if (isNumeric(entry)) {
    input.type = "number";
    input.step = typeof entry.increment === "number" && entry.increment > 0 ? String(entry.increment)
               : entry.type === "Int32" ? "1" : "any";
    if (typeof entry.min === "number") input.min = String(entry.min);
    if (typeof entry.max === "number") input.max = String(entry.max);
  } else {
    input.type = "text";
  }
  return input;
}

// The kind of control an entry needs; a change of kind (such as an enumeration's
// entries appearing) makes a new control.
function controlKind(entry) {
  if (!entry.write_access) return "ro";
  if (isEnumeration(entry)) return "enum:" + entry.allowed.join("\u0000");
  return entry.type === "Bool" ? "bool" : isNumeric(entry) ? "number" : "text";
}

export class ParamEditor {
  // `holder` receives the control, `answer` the server's answers; `id` (optional) is
  // given to the control so that a label can point at it.
  constructor(name, holder, answer, { id = "" } = {}) {
    this.name = name;
    this.holder = holder;
    this.answer = answer;
    this.id = id;
    this.entry = null;
    this.kind = null;
    this.control = null;
    this.dirty = false;      // the operator has typed since the last value shown
    this.busy = false;       // a write is on its way
    this.enabled = true;
  }

  // Shows a new /params entry (undefined: the parameter is not offered).
  update(entry) {
    this.entry = entry || null;
    if (!entry) {
      this.holder.replaceChildren();
      this.control = null;
      this.kind = null;
      return;
    }
    const kind = controlKind(entry);
    if (kind !== this.kind) {
      this.kind = kind;
      this.control = makeControl(entry);
      if (this.id) this.control.id = this.id;
      else this.control.setAttribute("aria-label", this.name);
      this.listen(this.control);
      this.holder.replaceChildren(this.control);
      this.dirty = false;
    } else if (isNumeric(entry) && entry.write_access) {
      // Limits can follow other parameters (an offset's maximum follows the width).
      if (typeof entry.min === "number") this.control.min = String(entry.min);
      if (typeof entry.max === "number") this.control.max = String(entry.max);
    }
    this.control.title = titleOf(this.name, entry);
    this.showValue();
    this.applyEnabled();
  }

  showValue() {
    const c = this.control, entry = this.entry;
    if (this.kind === "ro") { c.textContent = valueText(entry); return; }
    if (this.kind === "bool") { c.checked = entry.value === true; return; }
    // Text the operator is typing stays until applied or abandoned.
    if (this.dirty && document.activeElement === c) return;
    this.dirty = false;
    c.value = valueText(entry);
    if (this.kind.startsWith("enum:") && c.value !== String(entry.value)) {
      // A value outside the listed entries is shown as it is.
      c.append(new Option(String(entry.value), String(entry.value)));
      c.value = String(entry.value);
    }
  }

  setEnabled(enabled) {
    this.enabled = enabled;
    this.applyEnabled();
  }

  applyEnabled() {
    if (this.control && this.kind !== "ro") this.control.disabled = !this.enabled || this.busy;
  }

  listen(control) {
    if (this.kind === "ro") return;
    if (this.kind === "bool" || this.kind.startsWith("enum:")) {
      control.addEventListener("change", () => this.apply(this.kind === "bool" ? String(control.checked) : control.value));
      return;
    }
    control.addEventListener("input", () => { this.dirty = true; });
    control.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        this.apply(control.value.trim());
      } else if (event.key === "Escape") {
        this.dirty = false;
        this.showValue();
      }
    });
    control.addEventListener("blur", () => {
      // Leaving a field without Enter abandons the typed text.
      if (this.dirty) { this.dirty = false; this.showValue(); }
    });
  }

  showAnswer(text, state) {
    this.answer.textContent = text;
    this.answer.className = "answer " + state;
  }

  async apply(text) {
    if (this.busy) return;
    if (text === "") {
      this.showAnswer(this.kind === "number" ? "Enter a number" : "Enter a value", "bad");
      return;
    }
    this.busy = true;
    this.showAnswer("Setting " + text + "…", "pending");
    // A number field keeps its focus while it is read-only; disabling would drop it.
    if (this.kind === "number" || this.kind === "text") this.control.readOnly = true;
    else this.applyEnabled();
    const result = await setParameter(this.name, text);
    this.busy = false;
    if (this.control) this.control.readOnly = false;
    this.dirty = false;
    this.showAnswer(result.message, result.ok ? "ok" : "bad");
    this.applyEnabled();
    await refreshParams();
  }
}
