import { $, answerError, getJson, postJson } from "./common.js";

// ---- Server health and status -------------------------------------------------

export let lastStatus = null;  // the latest /status answer, or null when unavailable

export function isAcquiring(status) { return !!status && status.connected === true && status.state === "Acquiring"; }

// "unreachable" when a request failed without an HTTP answer, else "error".
const failureState = (error) => (/^HTTP/.test(error.message) ? "error" : "unreachable");

// Requests whose outcome shows the server's health are numbered as they start: an
// answer that arrives after a later request's outcome is shown (a health check answered
// just before the server stopped, read after a status request found it gone) is stale.
let healthRequests = 0;
let healthShown = 0;  // the number of the request whose outcome is shown

async function checkHealth() {
  const request = ++healthRequests;
  let state = "unreachable";
  try {
    const body = await getJson("/health");
    state = body.status === "ok" ? "ok" : "error";
  } catch (e) { state = failureState(e); }
  showHealth(state, request);
}

// The header's health indicator and the Status panel's health line.
function showHealth(state, request) {
  if (request < healthShown) return;
  healthShown = request;
  $("health-dot").className = "dot " + (state === "ok" ? "ok" : "bad");
  $("health-text").textContent = state === "ok" ? "server healthy" : "server " + state;
  $("server-health").textContent = state;
  $("server-checked").textContent = new Date().toLocaleTimeString();
}

let statusError = null;  // why the last /status request failed, or null
export async function fetchStatus() {
  const request = ++healthRequests;
  try {
    lastStatus = await getJson("/status");
    statusError = null;
  } catch (e) {
    lastStatus = null;
    statusError = e.message;
    // A lost server shows in the header at once, not only at the next health check.
    if (failureState(e) === "unreachable") showHealth("unreachable", request);
  }
  const s = lastStatus;
  $("status-camera").textContent = s ? s.camera : "unavailable";
  $("status-connected").textContent = s ? (s.connected ? "yes" : "no") : "–";
  $("status-state").textContent = s ? s.state : "–";
  $("status-streaming").textContent = s && s.streaming ? (s.streaming.enabled ? "on (" + s.streaming.protocol + ")" : "off") : "–";
  showCameraState(s);
  updateButtons();
  // Every panel that depends on the camera's state listens to this (null: server unreachable).
  document.dispatchEvent(new CustomEvent("vistar:status", { detail: s }));
  return s;
}

export async function refresh() { await Promise.all([checkHealth(), fetchStatus()]); }

// The one-line state at the top of the camera panel.
function showCameraState(s) {
  const line = $("camera-state");
  if (!s) {
    line.textContent = statusError ? "No status: " + statusError : "No status";
    line.className = "bad";
  } else if (!s.connected) {
    line.textContent = "Not connected";
    line.className = "off";
  } else {
    line.textContent = isAcquiring(s) ? "Acquiring" : "Connected, " + String(s.state).toLowerCase();
    line.className = isAcquiring(s) ? "ok" : "";
  }
  if (s && s.capture_error) {
    line.textContent += " — last capture ended: " + s.capture_error;
    line.className = "bad";
  }
}

// ---- Camera control -------------------------------------------------------------
// Each button is enabled only when its request makes sense in the camera's state as
// the server last reported it, and none while a request is on its way.

let pendingControl = null;  // the button whose request is on its way

function updateButtons() {
  const s = lastStatus;
  const known = s !== null && pendingControl === null;
  const connected = known && s.connected === true;
  const acquiring = known && isAcquiring(s);
  $("btn-connect").disabled = !known || s.connected === true;
  $("btn-disconnect").disabled = !connected;
  $("btn-start").disabled = !connected || acquiring;
  $("btn-stop").disabled = !acquiring;
  for (const button of document.querySelectorAll("#camera .buttons.control button")) {
    button.classList.toggle("pending", button === pendingControl);
  }
}

async function postControl(button) {
  const result = $("control-result");
  pendingControl = button;
  updateButtons();
  try {
    const answer = await postJson(button.dataset.path);
    const error = answerError(answer);
    result.textContent = error ? button.textContent + " failed: " + error : answer.message || answer.status;
    result.className = error ? "sub bad" : "sub";
  } catch (e) {
    result.textContent = button.textContent + " failed: " + e.message;
    result.className = "sub bad";
  } finally {
    pendingControl = null;
  }
  await fetchStatus();
}

for (const button of document.querySelectorAll("#camera .buttons.control button")) {
  button.addEventListener("click", () => postControl(button));
}
