import { $, formatSeconds, postRecording } from "./common.js";
import { filesAfterRecordingStatus } from "./files.js";
import { keywordsJson } from "./recording_keywords.js";

// ---- Recording ------------------------------------------------------------------
// The panel starts and stops recording sessions. What it shows about a session comes
// only from /recording/status, so after a reload, or in a second page, it shows the
// session the server is running; a session that ends by itself returns it to idle. A
// start while a session is active replaces it (the server completes its files) once the
// operator agrees.

// The panel's format choices as the server's format and timestamp-table setting.
const RECORDING_FORMATS = {
  "fits": { format: "fits", table: false },
  "mef": { format: "fits:mef", table: false },
  "cube": { format: "fits:cube", table: false },
  "cube-table": { format: "fits:cube", table: true },
};

function formatChoice(format, table) {
  if (format === "fits:mef") return "mef";
  if (format === "fits:cube") return table ? "cube-table" : "cube";
  return "fits";
}

function showRecordingResult(text, bad) {
  $("rec-result").textContent = text;
  $("rec-result").className = bad ? "sub bad" : "sub";
}

function showTriggerInput() {
  const trigger = $("rec-trigger").value;
  $("rec-delay-row").hidden = trigger !== "delay";
  $("rec-time-row").hidden = trigger !== "absolute";
  // Offer a time a minute from now rather than an empty field.
  if (trigger === "absolute" && !$("rec-start-time").value) {
    $("rec-start-time").value = new Date(Date.now() + 60000).toISOString().slice(0, 19);
  }
}

const START_TIME_FORMAT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/;

// "YYYY-MM-DDTHH:MM:SS" of a date-time field, whose value leaves out zero seconds.
function fullStartTime(text) {
  return /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(text) ? text + ":00" : text.slice(0, 19);
}

// Fills the settings with the server's configured defaults; tries again later when the
// server does not answer.
let freeSpaceLimitMb = 0;  // recording.min_free_space_mb: a session ends below it

export async function loadRecordingDefaults() {
  try {
    const reply = await fetch("/recording/config", { cache: "no-store" });
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    const c = await reply.json();
    const count = (v) => (Number.isFinite(v) && v > 0 ? String(v) : "0");
    $("rec-format").value = formatChoice(c.format, c.cube_timestamp_table === true);
    $("rec-file-id").value = typeof c.file_id === "string" ? c.file_id : "";
    $("rec-frames").value = count(c.nb_of_frames);
    $("rec-period").value = count(c.period);
    $("rec-max-size").value = count(c.max_size);
    $("rec-trigger").value = c.trigger === "delay" || c.trigger === "absolute" ? c.trigger : "immediate";
    if (Number.isInteger(c.delay) && c.delay > 0) $("rec-delay").value = String(c.delay);
    if (typeof c.start_time === "string" && START_TIME_FORMAT.test(c.start_time)) $("rec-start-time").value = c.start_time;
    freeSpaceLimitMb = Number.isInteger(c.min_free_space_mb) ? c.min_free_space_mb : 0;
    if ($("rec-result").textContent.startsWith("Cannot read the recording defaults")) showRecordingResult("", false);
  } catch (e) {
    showRecordingResult("Cannot read the recording defaults: " + e.message, true);
    setTimeout(loadRecordingDefaults, 5000);
  }
  showTriggerInput();
}

// The /recording/start request of the panel's settings; throws with a message for the
// operator when a setting is not usable.
function recordingRequest() {
  const whole = (id, what) => {
    const text = $(id).value.trim();
    const value = text === "" ? 0 : Number(text);
    if (!Number.isInteger(value) || value < 0) throw new Error(what + " must be a whole number, 0 or more");
    return value;
  };
  const choice = RECORDING_FORMATS[$("rec-format").value] || RECORDING_FORMATS.fits;
  const request = { format: choice.format, cube_timestamp_table: choice.table };
  const fileId = $("rec-file-id").value.trim();
  // The server reads the id up to the next double quote and does not unescape it.
  if (/["\\\u0000-\u001f]/.test(fileId)) throw new Error("File id must not contain quotes, backslashes or control characters");
  if (fileId) request.file_id = fileId;
  request.nb_of_frames = whole("rec-frames", "Frames");
  const periodText = $("rec-period").value.trim();
  const period = periodText === "" ? 0 : Number(periodText);
  if (!Number.isFinite(period) || period < 0) throw new Error("Seconds must be a number, 0 or more");
  request.period = period;
  request.max_size = whole("rec-max-size", "MB");
  const trigger = $("rec-trigger").value;
  request.trigger = trigger;
  if (trigger === "delay") {
    request.delay = whole("rec-delay", "Delay");
    if (request.delay < 1) throw new Error("Delay must be at least 1 second");
  } else if (trigger === "absolute") {
    const time = fullStartTime($("rec-start-time").value);
    if (!START_TIME_FORMAT.test(time)) throw new Error("Give the UTC start time as YYYY-MM-DDTHH:MM:SS");
    request.start_time = time;
  }
  return request;
}

function limitsText(answer) {
  const parts = [];
  if (answer.nb_of_frames > 0) parts.push(answer.nb_of_frames + (answer.nb_of_frames === 1 ? " frame" : " frames"));
  if (answer.period > 0) parts.push(answer.period + " s");
  if (answer.max_size > 0) parts.push(answer.max_size + " MB");
  return parts.length ? parts.join(" / ") : "no limit";
}

function megabytes(value) { return Number.isFinite(value) ? value.toFixed(2) + " MB" : "–"; }

// Free space of the recording directory's file system, red below the guard's limit.
function showFreeSpace(mb) {
  const shown = $("rec-free-space");
  if (!Number.isFinite(mb)) {
    shown.textContent = "–";
    shown.className = "";
    return;
  }
  shown.textContent = mb >= 1024 ? (mb / 1024).toFixed(1) + " GB" : mb + " MB";
  shown.className = freeSpaceLimitMb > 0 && mb < freeSpaceLimitMb ? "bad" : "";
  shown.title = freeSpaceLimitMb > 0 ? "A session ends when less than " + freeSpaceLimitMb + " MB is free" : "";
}

// The progress bar: a fraction from 0 to 1, "indeterminate", or null for empty.
function setRecordingBar(progress) {
  const bar = $("rec-bar");
  bar.classList.toggle("indeterminate", progress === "indeterminate");
  if (typeof progress === "number") {
    const percent = Math.round(Math.min(1, Math.max(0, progress)) * 100);
    bar.setAttribute("aria-valuenow", String(percent));
    $("rec-bar-fill").style.width = percent + "%";
  } else {
    bar.removeAttribute("aria-valuenow");
    $("rec-bar-fill").style.width = progress === "indeterminate" ? "" : "0";
  }
}

function setCount(id, value) {
  $(id).textContent = Number.isFinite(value) ? String(value) : "–";
  $(id).className = value > 0 ? "bad" : "";
}

let recordingActive = false;   // the last status showed an active session
let pendingRecordingRequest = null;  // "start" or "stop" while that request is on its way

function updateRecordingButtons(known) {
  $("rec-start").disabled = pendingRecordingRequest !== null;
  $("rec-stop").disabled = pendingRecordingRequest !== null || (known && !recordingActive);
  if (!recordingActive) $("rec-confirm").hidden = true;  // nothing left to replace
}

// Shows one /recording/status answer (null: the server did not give one).
function showRecordingStatus(s) {
  const state = $("rec-state");
  if (!s) {
    state.textContent = "unavailable";
    state.className = "bad";
    updateRecordingButtons(false);
    return;
  }
  const active = s.recording === true, waiting = active && s.waiting === true;
  const done = s.frames_done, target = s.frames_target;
  if (recordingActive && !active && pendingRecordingRequest === null) {
    showRecordingResult("Recording finished: " + done + (done === 1 ? " frame, " : " frames, ") + megabytes(s.mb_written));
  }
  recordingActive = active;
  updateRecordingButtons(true);

  if (waiting) {
    state.textContent = "Starts in " + formatSeconds(s.wait_remaining);
    state.className = "waiting";
  } else {
    state.textContent = active ? "Recording" : "Idle";
    state.className = active ? "recording" : "";
  }
  // When idle, the figures are those of the last session (none before the first).
  const shown = active || done > 0;
  const frames = target > 0 ? done + " of " + target : String(done);
  $("rec-count").textContent = shown ? (active ? "" : "last session: ") + frames + " frames" : "";
  if (waiting) setRecordingBar(0);
  else if (shown && target > 0) setRecordingBar(done / target);
  else if (active) setRecordingBar("indeterminate");
  else setRecordingBar(shown ? 1 : null);

  $("rec-frames-done").textContent = shown ? frames : "–";
  $("rec-mb").textContent = shown ? megabytes(s.mb_written) : "–";
  $("rec-elapsed").textContent = active && !waiting ? formatSeconds(s.elapsed) : "–";
  $("rec-eta").textContent = active && !waiting && target > 0 && done > 0 ? formatSeconds(s.eta) : "–";
  setCount("rec-drops", s.drops);
  setCount("rec-write-errors", s.write_errors);
  setCount("rec-drops-capture", s.drops_capture);
  // Why the session had trouble, until the next start.
  const lastError = $("rec-last-error");
  lastError.textContent = s.last_error || "";
  lastError.hidden = !s.last_error;
  showFreeSpace(s.free_space_mb);
}

// Polls /recording/status: twice a second while a session is active, else every 2 s.
let recordingTimer = null;
let recordingPoll = 0;
export async function pollRecording() {
  clearTimeout(recordingTimer);
  const poll = ++recordingPoll;
  let status = null;
  try {
    const reply = await fetch("/recording/status", { cache: "no-store" });
    if (!reply.ok) throw new Error("HTTP " + reply.status);
    status = await reply.json();
  } catch (e) { status = null; }
  if (poll !== recordingPoll) return;  // a newer poll has started and takes over
  showRecordingStatus(status);
  filesAfterRecordingStatus(status);
  recordingTimer = setTimeout(pollRecording, status && status.recording ? 500 : 2000);
}

// The request's JSON text: the settings, then the header keywords (written out as
// typed, so that a real such as 2000.0 stays a real).
function requestBody(request) {
  const keywords = keywordsJson();
  const body = JSON.stringify(request);
  return keywords === null ? body : body.slice(0, -1) + ",\"keywords\":" + keywords + "}";
}

async function startRecording() {
  let request;
  try { request = recordingRequest(); } catch (e) { showRecordingResult(e.message, true); return; }
  pendingRecordingRequest = "start";
  updateRecordingButtons(true);
  showRecordingResult("Starting…", false);
  const answer = await postRecording("/recording/start", requestBody(request));
  pendingRecordingRequest = null;
  if (answer.status === "ok") {
    let text = (answer.message || "Recording started") + ": " + answer.format + ", " + limitsText(answer);
    if (request.trigger === "absolute" && Date.parse(request.start_time + "Z") <= Date.now()) {
      text += " (the start time has passed: started at once)";
    }
    if (answer.previous_session_stopped === true) {
      text += " (the previous session stopped after " + answer.previous_frames +
              (answer.previous_frames === 1 ? " frame)" : " frames)");
    }
    showRecordingResult(text, false);
    recordingActive = true;  // a session that ends before the next status still reports its end
  } else {
    showRecordingResult(answer.message || answer.error || "Recording did not start", true);
  }
  await pollRecording();
}

async function stopRecording() {
  pendingRecordingRequest = "stop";
  updateRecordingButtons(true);
  showRecordingResult("Stopping…", false);
  const answer = await postRecording("/recording/stop");
  pendingRecordingRequest = null;
  if (answer.status === "ok" && answer.message === "Recording stopped") {
    showRecordingResult("Recording stopped: " + answer.frames_recorded +
                        (answer.frames_recorded === 1 ? " frame, " : " frames, ") + megabytes(answer.mb_written), false);
  } else {
    showRecordingResult(answer.message || answer.error || "Stop failed", answer.status !== "ok");
  }
  recordingActive = false;  // the stop answer said it all
  await pollRecording();
}

// A start while a session is active first asks: the server would stop that session.
function askBeforeReplacing() {
  const waiting = $("rec-state").className === "waiting";
  $("rec-confirm-text").textContent = (waiting ? "A session is waiting to start." : "A session is recording.") +
    " Stop it (its files are completed) and start a new one?";
  $("rec-confirm").hidden = false;
  $("rec-confirm-no").focus();
}

$("rec-form").addEventListener("submit", (event) => {
  event.preventDefault();
  if (recordingActive) askBeforeReplacing();
  else startRecording();
});
$("rec-confirm-yes").addEventListener("click", () => { $("rec-confirm").hidden = true; startRecording(); });
$("rec-confirm-no").addEventListener("click", () => {
  $("rec-confirm").hidden = true;
  showRecordingResult("The running session goes on", false);
});
$("rec-stop").addEventListener("click", stopRecording);
$("rec-trigger").addEventListener("change", showTriggerInput);
