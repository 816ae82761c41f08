import { $ } from "./common.js";

// ---- Server health and status -------------------------------------------------

export let lastStatus = null;  // the latest /status answer, or null when unavailable

async function checkHealth() {
  let state = "unreachable";
  try {
    const reply = await fetch("/health", { cache: "no-store" });
    const body = await reply.json();
    state = reply.ok && body.status === "ok" ? "ok" : "error";
  } catch (e) { state = "unreachable"; }
  $("health-dot").className = "dot " + (state === "ok" ? "ok" : "bad");
  $("health-text").textContent = state === "ok" ? "server healthy" : "server " + state;
  $("server-health").textContent = state;
  $("server-checked").textContent = new Date().toLocaleTimeString();
}

export async function fetchStatus() {
  try {
    const reply = await fetch("/status", { cache: "no-store" });
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    lastStatus = await reply.json();
  } catch (e) { lastStatus = null; }
  const s = lastStatus;
  $("status-camera").textContent = s ? s.camera : "unavailable";
  $("status-connected").textContent = s ? (s.connected ? "yes" : "no") : "–";
  $("status-state").textContent = s ? s.state : "–";
  $("status-streaming").textContent = s && s.streaming ? (s.streaming.enabled ? "on (" + s.streaming.protocol + ")" : "off") : "–";
  // Every panel that depends on the camera's state listens to this (null: server unreachable).
  document.dispatchEvent(new CustomEvent("vistar:status", { detail: s }));
  return s;
}

export async function refresh() { await Promise.all([checkHealth(), fetchStatus()]); }

// ---- Camera control -------------------------------------------------------------

async function postControl(button) {
  const result = $("control-result");
  button.disabled = true;
  try {
    const reply = await fetch(button.dataset.path, { method: "POST", cache: "no-store" });
    const text = await reply.text();
    let body = {};
    try { body = JSON.parse(text); } catch (e) { body = { error: "HTTP " + reply.status }; }
    result.textContent = body.message || body.error || body.status || "HTTP " + reply.status;
    result.className = body.status === "ok" && reply.ok ? "sub" : "sub bad";
  } catch (e) {
    result.textContent = button.textContent + " failed: " + e.message;
    result.className = "sub bad";
  } finally {
    button.disabled = false;
  }
  fetchStatus();
}

for (const button of document.querySelectorAll("#camera button")) {
  button.addEventListener("click", () => postControl(button));
}
