// Drives the operator page's recording panel in headless Chromium: the settings come
// prefilled with the server's recording defaults; a start without acquisition shows
// the server's refusal; a 5-frame cube with a timestamp table runs to its end while
// the progress bar moves, and leaves one complete FITS file whose header carries the
// keywords added in the panel's editor besides the configured one; a refused keyword
// shows the server's reason; a delayed start shows its countdown, survives a page reload
// (as do the keyword rows), asks before another start replaces it (cancelled, then
// agreed to) and is stopped before it begins, leaving no file; a start while a session
// records asks likewise and, agreed to, completes that session's file. The free space
// of the recording directory shows beside the figures.
//
//   node recording_panel.mjs URL SCENARIO SCREENSHOT_DIR RECORDING_DIR
//
// The server must run with these recording defaults: format "fits:mef", file_id
// "preset", nb_of_frames 7, period 1.2, trigger "delay", delay 4, keywords {TELESCOP:
// C14}; and with 512 x 512 frames, so that the cube's shape can be checked.

import { closeSync, openSync, readdirSync, readSync, statSync } from "node:fs";
import { join } from "node:path";
import { check, scenarioSupport, text, WAIT_MS } from "./browser_support.mjs";

const [url, scenario, screenshotDir, recordingDir] = process.argv.slice(2);
if (!url || !scenario || !screenshotDir || !recordingDir) {
  console.error("usage: node recording_panel.mjs URL SCENARIO SCREENSHOT_DIR RECORDING_DIR");
  process.exit(2);
}

const FRAME_WIDTH = 512, FRAME_HEIGHT = 512;
const { log, waitFor, waitForText, clickCamera, clickForResult: clickFor, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir });

// Clicks a button and waits for its answer in #rec-result (the "…" texts are the page's
// own while the request is on its way).
const clickForResult = (page, selector) =>
  clickFor(page, selector, "rec-result", (t) => t.length > 0 && !t.endsWith("…"));

async function postJson(path, body) {
  const reply = await fetch(new URL(path, url), { method: "POST", body: JSON.stringify(body) });
  check(reply.ok, `${path} answered HTTP ${reply.status}`);
  return reply.json();
}

// The keyword rows of the panel's editor, as [name, value] pairs.
const keywordRows = (page) => page.$$eval("#rec-keyword-rows .rec-keyword",
  (rows) => rows.map((r) => [r.querySelector("input.name").value, r.querySelector("input.value").value]));

// Adds a row to the keyword editor and types into it as an operator would.
async function addKeyword(page, name, value) {
  const before = (await keywordRows(page)).length;
  await page.click("#rec-keyword-add");
  await page.locator("#rec-keyword-rows .rec-keyword input.name").nth(before).pressSequentially(name);
  await page.locator("#rec-keyword-rows .rec-keyword input.value").nth(before).fill(value);
}

// The value of keyword `name` in the cards of an HDU as /recording/header gives them.
function cardValue(cards, name) {
  const card = cards.find((c) => c.slice(0, 8).trimEnd() === name && c.slice(8, 10) === "= ");
  if (!card) return undefined;
  const value = card.slice(10).trimStart();
  return value.startsWith("'") ? value.slice(1).replace(/'\s*(\/.*)?$/, "").replace(/''/g, "'").trimEnd()
                               : value.replace(/\/.*$/, "").trim();
}

async function serverStatus() {
  const reply = await fetch(new URL("/recording/status", url));
  check(reply.ok, `/recording/status answered HTTP ${reply.status}`);
  return reply.json();
}

function listRecordings() {
  return readdirSync(recordingDir).sort();
}

// The header cards of every HDU of a FITS file, as maps from keyword to value text.
function readFitsHeaders(path) {
  const BLOCK = 2880;
  const size = statSync(path).size;
  check(size > 0 && size % BLOCK === 0, `${path}: size ${size} is not a whole number of FITS blocks`);
  const fd = openSync(path, "r");
  try {
    const hdus = [];
    let offset = 0;
    while (offset < size) {
      const cards = new Map();
      let ended = false;
      while (!ended) {
        check(offset + BLOCK <= size, `${path}: header at ${offset} runs past the end of the file`);
        const block = Buffer.alloc(BLOCK);
        readSync(fd, block, 0, BLOCK, offset);
        offset += BLOCK;
        for (let i = 0; i < BLOCK; i += 80) {
          const card = block.toString("latin1", i, i + 80);
          const keyword = card.slice(0, 8).trim();
          if (keyword === "END") { ended = true; break; }
          if (card.slice(8, 10) === "= " && !cards.has(keyword)) {
            let value = card.slice(10);
            value = value.trimStart().startsWith("'")
              ? value.trimStart().slice(1).replace(/'.*$/, "").trimEnd()
              : value.replace(/\/.*$/, "").trim();
            cards.set(keyword, value);
          }
        }
      }
      check(cards.has("BITPIX") && cards.has("NAXIS"), `${path}: HDU ${hdus.length} lacks BITPIX or NAXIS`);
      const naxis = Number(cards.get("NAXIS"));
      let elements = naxis > 0 ? 1 : 0;
      for (let i = 1; i <= naxis; i++) elements *= Number(cards.get(`NAXIS${i}`));
      const pcount = Number(cards.get("PCOUNT") ?? 0), gcount = Number(cards.get("GCOUNT") ?? 1);
      const dataBytes = (Math.abs(Number(cards.get("BITPIX"))) / 8) * gcount * (pcount + elements);
      offset += Math.ceil(dataBytes / BLOCK) * BLOCK;
      check(offset <= size, `${path}: the data of HDU ${hdus.length} runs past the end of the file`);
      hdus.push(cards);
    }
    return hdus;
  } finally {
    closeSync(fd);
  }
}

// Keeps a record in the page of every change the panel's progress area shows.
function watchProgress(page) {
  return page.evaluate(() => {
    window.progressHistory = [];
    const snapshot = () => {
      const bar = document.getElementById("rec-bar");
      const entry = {
        state: document.getElementById("rec-state").textContent,
        count: document.getElementById("rec-count").textContent,
        value: bar.getAttribute("aria-valuenow"),
        indeterminate: bar.classList.contains("indeterminate"),
      };
      const last = window.progressHistory[window.progressHistory.length - 1];
      if (!last || JSON.stringify(last) !== JSON.stringify(entry)) window.progressHistory.push(entry);
    };
    snapshot();
    new MutationObserver(snapshot).observe(document.getElementById("rec-progress"),
                                           { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

await run({
  viewportHeight: 1000,
  before: () => check(listRecordings().length === 0, `the recording directory is not empty: ${listRecordings()}`),
}, async (page) => {
  // The settings show the server's configured defaults.
  await waitFor(() => page.inputValue("#rec-file-id"), (v) => v === "preset", "the configured file id");
  check(await page.inputValue("#rec-format") === "mef", "the configured format fits:mef is not selected");
  check(await page.inputValue("#rec-frames") === "7", "the configured frame limit is not shown");
  check(Number(await page.inputValue("#rec-period")) === 1.2, "the configured time limit is not shown");
  check(await page.inputValue("#rec-max-size") === "0", "the configured size limit is not shown");
  check(await page.inputValue("#rec-trigger") === "delay", "the configured delayed start is not selected");
  check(await page.isVisible("#rec-delay") && await page.inputValue("#rec-delay") === "4",
        "the configured delay of 4 s is not shown");
  check(!(await page.isVisible("#rec-start-time")), "the UTC time field shows for a delayed start");
  await waitForText(page, "#rec-state", (t) => t === "Idle", "the panel to show an idle recorder");
  check(await page.isDisabled("#rec-stop"), "Stop is enabled while nothing records");
  log("the panel shows the configured defaults and an idle recorder");

  // The recording directory's free space, as /recording/status gives it.
  const free = await waitForText(page, "#rec-free-space", (t) => /^\d+(\.\d)? (MB|GB)$/.test(t), "the free space");
  const serverFree = (await serverStatus()).free_space_mb;
  const shownFree = Number.parseFloat(free) * (free.endsWith("GB") ? 1024 : 1);
  check(Number.isInteger(serverFree) && Math.abs(shownFree - serverFree) <= Math.max(60, serverFree * 0.01),
        `the panel shows ${free} free, the server ${serverFree} MB`);
  log(`free space shown: ${free} (server: ${serverFree} MB)`);

  // Two keywords typed into the editor; the name is written in capitals as it is typed.
  check((await keywordRows(page)).length === 0, "the keyword editor starts with rows");
  await addKeyword(page, "object", "M31");
  await addKeyword(page, "EQUINOX", "2000.0");
  const typed = await keywordRows(page);
  check(JSON.stringify(typed) === JSON.stringify([["OBJECT", "M31"], ["EQUINOX", "2000.0"]]),
        `the keyword rows hold ${JSON.stringify(typed)}`);

  // Without acquisition the server refuses, and the page says so as an error.
  await clickCamera(page, "#btn-connect", ["Connected successfully", "Already connected"]);
  await waitForText(page, "#status-connected", (t) => t === "yes", "the status to show a connected camera");
  await page.selectOption("#rec-trigger", "immediate");
  const refused = await clickForResult(page, "#rec-start");
  check(refused.result === "Cannot record: acquisition not running" && refused.bad,
        `a start without acquisition showed "${refused.result}"${refused.bad ? "" : " not as an error"}`);
  check((await serverStatus()).recording === false, "the refused start left a session active");

  // A 5-frame cube with a timestamp table, started at once, ends by itself.
  await clickCamera(page, "#btn-start", ["Acquisition started"]);
  await page.selectOption("#rec-format", "cube-table");
  await page.fill("#rec-file-id", "night1");
  await page.fill("#rec-frames", "5");
  await page.fill("#rec-period", "0");
  await page.fill("#rec-max-size", "0");
  await watchProgress(page);
  const started = await clickForResult(page, "#rec-start");
  check(!started.bad && started.result.startsWith("Recording started: fits:cube, 5 frames"),
        `the start showed "${started.result}"`);
  // The picture shows the session part done, unless it ended before a status said so.
  await waitFor(() => page.evaluate(() => window.progressHistory),
                (h) => h.some((e) => e.state === "Recording" && Number(e.value) > 0) ||
                       (h.some((e) => e.state === "Recording") && h[h.length - 1].state === "Idle"),
                "the panel to show the session recording");
  await screenshot(page, "recording_panel_running.png");
  await waitFor(() => page.evaluate(() => window.progressHistory),
                (h) => h.some((e) => e.state === "Recording") && h[h.length - 1].state === "Idle",
                "the session to run and end by itself");
  await waitForText(page, "#rec-count", (t) => t === "last session: 5 of 5 frames", "5 of 5 frames after the end");
  const history = await page.evaluate(() => window.progressHistory);
  log(`progress seen: ${history.map((e) => `${e.state} ${e.count} [${e.value ?? "-"}]`).join(" | ")}`);
  const running = history.filter((e) => e.state === "Recording");
  check(running.every((e) => !e.indeterminate && e.value !== null),
        "the bar was not a determinate one while a frame target was set");
  const values = running.map((e) => Number(e.value));
  check(values.some((v) => v < 100), "the bar never showed a session in progress (below 100%)");
  check(values.every((v, i) => i === 0 || v >= values[i - 1]), `the bar went backwards: ${values}`);
  const final = history[history.length - 1];
  check(final.value === "100" && !final.indeterminate, `the ended session's bar shows ${final.value}`);
  check(await text(page, "#rec-frames-done") === "5 of 5", "Frames does not show 5 of 5");
  const written = await text(page, "#rec-mb");
  check(/^\d+\.\d\d MB$/.test(written) && Number.parseFloat(written) > 0, `Written shows "${written}"`);
  check(await text(page, "#rec-write-errors") === "0", "Write errors is not 0");
  const finished = await text(page, "#rec-result");
  check(finished.startsWith("Recording finished: 5 frames"), `the end of the session showed "${finished}"`);
  check(await page.isDisabled("#rec-stop") && await page.isEnabled("#rec-start"),
        "the buttons did not return to idle");
  const status = await serverStatus();
  check(status.recording === false && status.frames_done === 5 && status.frames_target === 5,
        `the server reports ${JSON.stringify(status)} after the session`);

  const afterCube = listRecordings();
  const fitsFiles = afterCube.filter((name) => name.endsWith(".fits"));
  check(fitsFiles.length === 1, `expected one .fits file, found: ${afterCube.join(", ") || "none"}`);
  check(!afterCube.some((name) => name.endsWith(".part")), `a partial file is left: ${afterCube}`);
  check(fitsFiles[0].startsWith("night1_"), `the file name ${fitsFiles[0]} does not begin with the file id`);
  const hdus = readFitsHeaders(join(recordingDir, fitsFiles[0]));
  const cube = hdus.find((h) => h.get("NAXIS") === "3");
  check(cube, `${fitsFiles[0]} holds no cube`);
  check(cube.get("NAXIS1") === String(FRAME_WIDTH) && cube.get("NAXIS2") === String(FRAME_HEIGHT) &&
        cube.get("NAXIS3") === "5",
        `the cube is ${cube.get("NAXIS1")} x ${cube.get("NAXIS2")} x ${cube.get("NAXIS3")}, expected 512 x 512 x 5`);
  const table = hdus.find((h) => h.get("EXTNAME") === "TIMESTAMPS");
  check(table, `${fitsFiles[0]} has no TIMESTAMPS table`);
  check(table.get("NAXIS2") === "5", `the TIMESTAMPS table has ${table.get("NAXIS2")} rows, expected 5`);
  log(`${fitsFiles[0]}: ${hdus.length} HDUs, cube 512 x 512 x 5, TIMESTAMPS with 5 rows`);
  // The editor's keywords and the configured one, as the server reads the header.
  const header = await postJson("/recording/header", { file: join(recordingDir, fitsFiles[0]), hdu: 1 });
  check(header.status === "ok", `/recording/header answered ${JSON.stringify(header)}`);
  const cards = header.hdus[0].cards;
  const keywords = ["OBJECT", "EQUINOX", "TELESCOP", "INSTRUME"].map((k) => `${k}=${cardValue(cards, k)}`).join(" ");
  check(keywords === "OBJECT=M31 EQUINOX=2000. TELESCOP=C14 INSTRUME=Vistar Emulator",
        `the cube's header holds ${keywords}`);
  log(`header keywords: ${keywords}`);
  await page.waitForTimeout(500);  // lets the bar's width transition finish for the picture
  await screenshot(page, "recording_panel_finished.png");

  // A keyword the server refuses: its reason shows, nothing starts.
  await addKeyword(page, "NAXIS", "3");
  const refusedKeyword = await clickForResult(page, "#rec-start");
  check(refusedKeyword.bad && refusedKeyword.result === "Invalid keyword 'NAXIS': the name describes the file's structure",
        `the refused keyword showed "${refusedKeyword.result}"${refusedKeyword.bad ? "" : " not as an error"}`);
  check((await serverStatus()).recording === false, "the refused keyword started a session");
  await screenshot(page, "recording_panel_keyword_refused.png");
  await page.locator("#rec-keyword-rows .rec-keyword button").nth(2).click();
  check((await keywordRows(page)).length === 2, "the refused keyword's row was not removed");
  log(`refused keyword: ${refusedKeyword.result}`);

  // A delayed start counts down; a reload shows the same waiting session and the keyword
  // rows; another start asks before it replaces the session; Stop cancels it.
  await page.selectOption("#rec-trigger", "delay");
  await page.fill("#rec-delay", "30");
  const delayed = await clickForResult(page, "#rec-start");
  check(!delayed.bad && delayed.result.startsWith("Recording started"), `the delayed start showed "${delayed.result}"`);
  const countdown = /^Starts in (\d+\.\d) s$/;
  const first = await waitForText(page, "#rec-state", (t) => countdown.test(t), "the countdown");
  const later = await waitForText(page, "#rec-state", (t) => countdown.test(t) && t !== first, "the countdown to move");
  const [from, to] = [first, later].map((t) => Number(countdown.exec(t)[1]));
  check(to < from && from <= 30, `the countdown went from ${from} s to ${to} s`);
  check(await page.isEnabled("#rec-stop") && await page.isEnabled("#rec-start"),
        "Stop and Start (which would replace the session) are not both enabled while waiting");
  log(`countdown: ${first} → ${later}`);
  await screenshot(page, "recording_panel_waiting.png");

  await page.reload({ waitUntil: "load", timeout: WAIT_MS });
  const reloaded = await waitForText(page, "#rec-state", (t) => countdown.test(t), "the countdown after a reload");
  check(Number(countdown.exec(reloaded)[1]) < from, `after the reload the countdown shows ${reloaded}`);
  await waitFor(() => page.isEnabled("#rec-stop"), (enabled) => enabled, "Stop to be enabled after the reload");
  log(`after the reload: ${reloaded}`);
  const keptRows = await keywordRows(page);
  check(JSON.stringify(keptRows) === JSON.stringify([["OBJECT", "M31"], ["EQUINOX", "2000.0"]]),
        `after the reload the keyword rows hold ${JSON.stringify(keptRows)}`);

  // Start while a session waits: the page asks first; Cancel leaves the session alone.
  // (The reloaded settings are the configured ones: a 30 s delay keeps the replacing
  // session waiting too.)
  await page.fill("#rec-delay", "30");
  // Enter in the field submits the settings as the Start button does, wherever the
  // reloaded page's panels have moved the button meanwhile.
  await page.press("#rec-delay", "Enter");
  // The panel's own line and state are read alongside, so that a timeout says what the page showed instead.
  await waitFor(async () => ({ shown: await page.isVisible("#rec-confirm"), result: await text(page, "#rec-result"),
                               state: await text(page, "#rec-state") }),
                (seen) => seen.shown, "the question before replacing the session",
                { describe: (seen) => `last seen ${JSON.stringify(seen)}` });
  const question = await text(page, "#rec-confirm-text");
  check(question === "A session is waiting to start. Stop it (its files are completed) and start a new one?",
        `the question reads "${question}"`);
  await screenshot(page, "recording_panel_replace_question.png");
  await page.click("#rec-confirm-no");
  check(!(await page.isVisible("#rec-confirm")), "the question stays after Cancel");
  check(await text(page, "#rec-result") === "The running session goes on", "Cancel did not say the session goes on");
  const kept = await serverStatus();
  check(kept.recording === true && kept.waiting === true, `after Cancel the server reports ${JSON.stringify(kept)}`);
  // Agreed to: the server stops the waiting session and starts the new one.
  await page.click("#rec-start");
  await waitFor(() => page.isVisible("#rec-confirm"), (shown) => shown, "the question again");
  const replaced = await clickForResult(page, "#rec-confirm-yes");
  check(!replaced.bad && replaced.result.startsWith("Recording started") &&
        replaced.result.endsWith("(the previous session stopped after 0 frames)"),
        `the replacing start showed "${replaced.result}"`);
  await waitForText(page, "#rec-state", (t) => countdown.test(t), "the new session's countdown");
  log(`replaced: ${replaced.result}`);

  const stopped = await clickForResult(page, "#rec-stop");
  check(!stopped.bad && stopped.result === "Recording stopped: 0 frames, 0.00 MB",
        `the stop during the wait showed "${stopped.result}"`);
  await waitForText(page, "#rec-state", (t) => t === "Idle", "the panel to return to idle after Stop");
  const afterStop = await serverStatus();
  check(afterStop.recording === false && afterStop.waiting === false,
        `the server reports ${JSON.stringify(afterStop)} after the stop`);
  const afterWait = listRecordings();
  check(JSON.stringify(afterWait) === JSON.stringify(afterCube),
        `the cancelled session changed the recording directory: ${afterCube} → ${afterWait}`);
  check(await page.isDisabled("#rec-stop") && await page.isEnabled("#rec-start"),
        "the buttons did not return to idle after Stop");

  // Start while a session records: Cancel leaves it recording; agreed to, the server
  // completes it (its frames counted in the answer) and starts the new one.
  await page.selectOption("#rec-trigger", "immediate");
  await page.fill("#rec-frames", "0");
  await page.fill("#rec-period", "0");
  const open = await clickForResult(page, "#rec-start");
  check(!open.bad && open.result.startsWith("Recording started: fits:mef, no limit"), `the open session showed "${open.result}"`);
  await waitFor(serverStatus, (s) => s.recording === true && s.frames_done >= 1, "the session to record a frame");
  await waitForText(page, "#rec-state", (t) => t === "Recording", "the panel to show the session recording");
  await page.click("#rec-start");
  await waitFor(() => page.isVisible("#rec-confirm"), (shown) => shown, "the question before replacing a recording");
  const asked = await text(page, "#rec-confirm-text");
  check(asked === "A session is recording. Stop it (its files are completed) and start a new one?",
        `the question reads "${asked}"`);
  await page.click("#rec-confirm-no");
  check((await serverStatus()).recording === true, "Cancel stopped the recording session");
  await page.click("#rec-start");
  await waitFor(() => page.isVisible("#rec-confirm"), (shown) => shown, "the question again while recording");
  const replacing = await clickForResult(page, "#rec-confirm-yes");
  const previous = /\(the previous session stopped after (\d+) frames?\)$/.exec(replacing.result);
  check(!replacing.bad && previous && Number(previous[1]) >= 1,
        `replacing the recording session showed "${replacing.result}"`);
  await waitFor(serverStatus, (s) => s.recording === true && s.frames_done >= 1, "the new session to record a frame");
  const closed = await clickForResult(page, "#rec-stop");
  check(!closed.bad && closed.result.startsWith("Recording stopped"), `the stop showed "${closed.result}"`);
  const replacedFiles = listRecordings().filter((name) => name.endsWith(".fits") && !afterWait.includes(name));
  check(replacedFiles.length === 2, `the replaced and the new session left ${replacedFiles.join(", ") || "no file"}`);
  log(`replaced while recording: ${replacing.result}; files ${replacedFiles.join(", ")}`);

  await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);
});
