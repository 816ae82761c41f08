// What every panel of the page shares: element lookup, number and time formats, the
// server's API with clear error texts, and the camera's parameters as last read.

export const $ = (id) => document.getElementById(id);

// "12.3 s", "4 min 05 s" or "1 h 02 min 05 s"; "–" when not a number.
export function formatSeconds(seconds) {
  if (!Number.isFinite(seconds)) return "–";
  if (seconds < 60) return seconds.toFixed(1) + " s";
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  return (h ? h + " h " + String(m).padStart(2, "0") + " min " : m + " min ") + String(s).padStart(2, "0") + " s";
}

// A number with at most `digits` significant digits, without trailing zeros; whole
// numbers in full; "–" when not a number.
export function formatNumber(value, digits = 6) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "–";
  if (Number.isInteger(value) && Math.abs(value) < 1e15) return String(value);
  return String(Number(value.toPrecision(digits)));
}

// The unit as an operator reads it ("us" is microseconds).
export function displayUnit(unit) {
  if (typeof unit !== "string") return "";
  return unit === "us" ? "µs" : unit;
}

// ---- Server API ----------------------------------------------------------------------
// Each request gives the answer's JSON or throws an Error whose message says what went
// wrong: the server not reached, an HTTP error with the server's own text, or an
// answer that is not JSON. A JSON answer with "status": "error" is returned as it is;
// answerError() reads its message.

async function request(method, path, body) {
  let reply;
  try {
    const init = { method, cache: "no-store" };
    if (body !== undefined) init.body = typeof body === "string" ? body : JSON.stringify(body);
    reply = await fetch(path, init);
  } catch (e) {
    throw new Error("Server unreachable (" + path + "): " + e.message);
  }
  const text = await reply.text();
  let parsed;
  try { parsed = JSON.parse(text); } catch (e) { parsed = undefined; }
  if (!reply.ok) {
    const said = parsed && typeof parsed === "object" ? parsed.error || parsed.message : text.trim();
    throw new Error("HTTP " + reply.status + " " + reply.statusText + (said ? ": " + said : "") + " (" + path + ")");
  }
  if (parsed === undefined) throw new Error("Not a JSON answer from " + path);
  return parsed;
}

export const getJson = (path) => request("GET", path);
export const postJson = (path, body) => request("POST", path, body === undefined ? "" : body);

// The error text of an answer, or null when it reports success.
export function answerError(answer) {
  if (!answer || typeof answer !== "object") return "Empty answer";
  if (answer.status === "error") return answer.message || answer.error || "Error";
  if (typeof answer.error === "string") return answer.error;
  return null;
}

// POSTs a recording request; gives the answer's JSON (an error answer for failures).
export async function postRecording(path, request) {
  try {
    const reply = await fetch(path, { method: "POST", cache: "no-store",
                                      body: request === undefined ? "" : typeof request === "string" ? request : JSON.stringify(request) });
    const text = await reply.text();
    let body;
    try { body = JSON.parse(text); } catch (e) { body = null; }
    if (!body || typeof body !== "object") return { status: "error", message: "HTTP " + reply.status };
    if (!reply.ok && body.status !== "error") return { status: "error", message: body.error || body.message || "HTTP " + reply.status };
    return body;
  } catch (e) {
    return { status: "error", message: e.message };
  }
}

// ---- Camera parameters -----------------------------------------------------------------
// The last /params answer (name → value and metadata), shared by the camera panel and
// the parameter table. Every refresh is announced as document event "vistar:params"
// with detail { params, error } (params null while the camera is not connected).

export const cameraParams = { params: null, error: null };

// Only the answer of the latest request is kept: one begun before a write may hold
// the value from before it.
let paramsGeneration = 0;
export async function refreshParams() {
  const generation = ++paramsGeneration;
  let params = null, error = null;
  try {
    const answer = await getJson("/params");
    error = answerError(answer);
    if (!error) params = answer;
  } catch (e) {
    error = e.message;
  }
  if (generation !== paramsGeneration) return cameraParams;
  cameraParams.params = params;
  cameraParams.error = error;
  document.dispatchEvent(new CustomEvent("vistar:params", { detail: cameraParams }));
  return cameraParams;
}

// A camera no longer connected has no parameters to show (a request on its way is
// ignored when it answers).
export function forgetParams() {
  paramsGeneration += 1;
  cameraParams.params = null;
  cameraParams.error = null;
  document.dispatchEvent(new CustomEvent("vistar:params", { detail: cameraParams }));
}

// Writes one parameter; resolves to { ok, message } with the server's text.
export async function setParameter(name, value) {
  try {
    const answer = await postJson("/set", { name, value: String(value) });
    const error = answerError(answer);
    return error ? { ok: false, message: error } : { ok: true, message: answer.message || "Parameter set" };
  } catch (e) {
    return { ok: false, message: e.message };
  }
}
