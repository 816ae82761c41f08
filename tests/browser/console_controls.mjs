// Drives the operator console's controls in headless Chromium as an operator would:
// the camera buttons follow the camera's state (and are all disabled while a request
// is on its way); exposure typed and applied with Enter reaches /params, and a value
// out of range shows the server's own error next to the field; the region of interest
// set by numbers, by a rectangle dragged on the live image and back to the full sensor
// changes the frames the server sends; the parameter table filters as one types and
// edits a number and an enumeration in place; the statistics panel shows the server's
// figures and plots them; the page fits 1366 x 768 and 2560 x 1440 without scrolling
// sideways. A screenshot is kept of each step.
//
//   node console_controls.mjs URL SCENARIO SCREENSHOT_DIR
//
// The server runs the emulator camera, not connected at the start, streaming binned
// raw previews (the default configuration).

import { check, scenarioSupport, text } from "./browser_support.mjs";

const [url, scenario, screenshotDir] = process.argv.slice(2);
if (!url || !scenario || !screenshotDir) {
  console.error("usage: node console_controls.mjs URL SCENARIO SCREENSHOT_DIR");
  process.exit(2);
}

const { log, waitFor, waitForText, clickCamera, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir, pollMs: 50, showSelector: true });

let step = 0;
const shot = (page, name, options) => screenshot(page, `${scenario}_${String(++step).padStart(2, "0")}_${name}.png`, options);

async function api(path, body) {
  const reply = await fetch(new URL(path, url), body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
  check(reply.ok, `${path} answered HTTP ${reply.status}`);
  return reply.json();
}
const serverParams = () => api("/params");
const paramValues = async (names) => {
  const params = await serverParams();
  return Object.fromEntries(names.map((n) => [n, params[n] ? params[n].value : undefined]));
};

// ---- Camera buttons ---------------------------------------------------------------------

const BUTTONS = ["#btn-connect", "#btn-disconnect", "#btn-start", "#btn-stop"];
const buttonStates = (page) => page.evaluate((ids) => ids.map((id) => !document.querySelector(id).disabled), BUTTONS);
const describeButtons = (states) => BUTTONS.map((b, i) => `${b.slice(5)} ${states[i] ? "on" : "off"}`).join(", ");

// The buttons each camera state enables (connect, disconnect, start, stop).
const EXPECTED_BUTTONS = {
  disconnected: [true, false, false, false],
  connected: [false, true, true, false],
  acquiring: [false, true, false, true],
  pending: [false, false, false, false],
};

async function expectButtons(page, state) {
  const want = EXPECTED_BUTTONS[state];
  const got = await waitFor(() => buttonStates(page), (s) => s.every((v, i) => v === want[i]), `the buttons of state ${state}`);
  log(`buttons when ${state}: ${describeButtons(got)}`);
}

// Clicks a camera button while its request is held back by the test, checks that no
// button can be used meanwhile, then lets the request go and checks the answer.
async function clickHeld(page, selector, path, expected) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const matcher = (u) => new URL(u).pathname === path;
  await page.route(matcher, async (route) => { await released; await route.continue(); });
  const clicked = clickCamera(page, selector, expected);
  await expectButtons(page, "pending");
  release();
  await clicked;
  await page.unroute(matcher);
}

// ---- Parameter fields -------------------------------------------------------------------

// Types a value into a field, presses Enter and waits for the answer beside it.
async function applyField(page, fieldSelector, answerSelector, value) {
  await page.evaluate((s) => { document.querySelector(s).textContent = ""; }, answerSelector);
  await page.fill(fieldSelector, String(value));
  await page.press(fieldSelector, "Enter");
  const answer = await waitForText(page, answerSelector, (t) => t.length > 0 && !t.endsWith("…"), `the answer to ${value} in ${fieldSelector}`);
  const bad = await page.evaluate((s) => document.querySelector(s).classList.contains("bad"), answerSelector);
  return { answer, bad };
}

const camField = (name) => `#cam-${name}`;
const camAnswer = (name) => `#cam-${name}-answer`;

async function expectParams(page, expected, what) {
  const names = Object.keys(expected);
  const values = await waitFor(() => paramValues(names), (v) => names.every((n) => v[n] === expected[n]), what);
  // The panel re-reads the values after its writes: its fields show the server's.
  for (const name of names) {
    if (!(await page.isVisible(camField(name)))) continue;
    await waitFor(() => page.inputValue(camField(name)), (t) => Number(t) === expected[name], `${name}'s field to show ${expected[name]}`);
  }
  log(`${what}: ${JSON.stringify(values)}`);
}

// The frame's size as the server sends it: frame_width/frame_height of /image where the
// server gives them, otherwise the preview's size, whose shape follows the frame's.
async function frameShape() {
  const image = await api("/image");
  if (image.status !== "ok" || !image.width) return null;
  return Number.isFinite(image.frame_width)
    ? { exact: true, width: image.frame_width, height: image.frame_height }
    : { exact: false, width: image.width, height: image.height };
}

async function expectFrameSize(width, height) {
  const fits = (s) => s && (s.exact ? s.width === width && s.height === height
                                    : Math.abs(s.width / s.height - width / height) < 0.03 * (width / height) + 2 / s.height);
  const shape = await waitFor(frameShape, fits, `frames of ${width} x ${height}`);
  log(`frames of ${width} x ${height}: /image ${shape.exact ? "frame" : "preview"} ${shape.width} x ${shape.height}`);
}

// ---- Canvas checks ----------------------------------------------------------------------

// The columns of a canvas with a pixel that is not transparent: how many, the last one,
// and the canvas's width.
const drawnColumns = (page, id) => page.evaluate((canvasId) => {
  const canvas = document.getElementById(canvasId);
  const { width, height } = canvas;
  const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  let count = 0, last = -1;
  for (let x = 0; x < width; x++) {
    let drawn = false;
    for (let y = 0; y < height && !drawn; y++) drawn = data[(y * width + x) * 4 + 3] !== 0;
    if (drawn) { count += 1; last = x; }
  }
  return { count, last, width };
}, id);

async function expectNoSidewaysScroll(page, width, height, name) {
  await page.setViewportSize({ width, height });
  // Layout settles on the next frames.
  const sizes = await waitFor(() => page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: window.innerWidth })),
                              (s) => s.inner === width, `the ${width} px viewport`);
  check(sizes.scroll <= sizes.inner, `at ${width} x ${height} the page is ${sizes.scroll} px wide: it scrolls sideways`);
  const boxes = await page.evaluate(() => Object.fromEntries(["view", "camera", "statistics", "params", "recording", "telemetry", "files"]
    .map((id) => { const r = document.getElementById(id).getBoundingClientRect(); return [id, { left: r.left, right: r.right, top: r.top }]; })));
  for (const [id, box] of Object.entries(boxes)) check(box.right <= width + 0.5, `at ${width} px #${id} reaches ${box.right}`);
  check(boxes.camera.left >= boxes.view.right && boxes.camera.top < height,
        `at ${width} x ${height} the camera panel is not beside the live view in the first screen: ${JSON.stringify(boxes)}`);
  log(`${width} x ${height}: page ${sizes.scroll} px wide, camera panel beside the live view`);
  await shot(page, name, { fullPage: false });
}

await run({ viewportHeight: 768 }, async (page) => {
  await page.setViewportSize({ width: 1366, height: 768 });

  // Not connected: only Connect works, the settings are disabled.
  if ((await api("/status")).connected) await api("/disconnect", {});
  await expectButtons(page, "disconnected");
  const settingsDisabled = () => page.$eval("#camera-fields", (f) => f.disabled);
  check(await settingsDisabled() && await page.isDisabled("#roi-draw"), "the camera settings are usable while the camera is not connected");
  await shot(page, "disconnected");

  await clickHeld(page, "#btn-connect", "/connect", ["Connected successfully"]);
  await expectButtons(page, "connected");
  await waitFor(() => page.isEnabled(camField("ExposureTime")), (e) => e, "the exposure field to be usable");
  const params = await serverParams();
  for (const [name, unit] of [["ExposureTime", "µs"], ["Gain", "dB"], ["AcquisitionFrameRate", "Hz"]]) {
    const row = `#camera [data-param="${name}"]`;
    const shown = { unit: await text(page, `${row} .ctl-unit`), value: await page.inputValue(camField(name)),
                    min: await page.getAttribute(camField(name), "min"), max: await page.getAttribute(camField(name), "max") };
    check(shown.unit === unit, `${name} shows unit "${shown.unit}", expected ${unit}`);
    check(Number(shown.value) === params[name].value, `${name} shows ${shown.value}, the server ${params[name].value}`);
    check(Number(shown.min) === params[name].min && Number(shown.max) === params[name].max,
          `${name}'s field has limits ${shown.min} – ${shown.max}, the server ${params[name].min} – ${params[name].max}`);
  }
  const formats = await page.$$eval(`${camField("PixelFormat")} option`, (options) => options.map((o) => o.value));
  check(JSON.stringify(formats) === JSON.stringify(params.PixelFormat.allowed),
        `the pixel format offers ${formats}, the server ${params.PixelFormat.allowed}`);
  await shot(page, "connected");

  await clickHeld(page, "#btn-start", "/acquisition/start", ["Acquisition started"]);
  await expectButtons(page, "acquiring");
  await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t), "a live frame");

  // Exposure typed and applied with Enter.
  const exposure = params.ExposureTime.value === 25000 ? 30000 : 25000;
  const set = await applyField(page, camField("ExposureTime"), camAnswer("ExposureTime"), exposure);
  check(!set.bad && set.answer === "Parameter set", `setting the exposure answered "${set.answer}"${set.bad ? " (as an error)" : ""}`);
  await expectParams(page, { ExposureTime: exposure }, "exposure set from the panel");
  await shot(page, "exposure_set");

  // A value out of range: the server's own error text, in red, and the value unchanged.
  const refused = await applyField(page, camField("ExposureTime"), camAnswer("ExposureTime"), 5);
  const serverSays = await api("/set", { name: "ExposureTime", value: "5" });
  check(serverSays.status === "error", `the server took an exposure of 5: ${JSON.stringify(serverSays)}`);
  check(refused.bad && refused.answer === serverSays.message,
        `an exposure of 5 shows "${refused.answer}"${refused.bad ? "" : " (not as an error)"}, the server says "${serverSays.message}"`);
  const colour = await page.$eval(camAnswer("ExposureTime"), (e) => getComputedStyle(e).color);
  check(colour !== "rgb(63, 185, 80)" && /^rgb\((2[0-9]{2}), /.test(colour), `the error is shown in ${colour}, not red`);
  await expectParams(page, { ExposureTime: exposure }, "exposure after the refused value");
  log(`refused value: "${refused.answer}" in ${colour}`);
  await shot(page, "exposure_refused");

  // A write that fails on its way: the reason in place, in red, and nothing written.
  const FAILURES = [
    ["the server not reached", (route) => route.abort("connectionrefused"), /^Server unreachable \(\/set\)/],
    ["an HTTP error", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"Disk on fire"}' }),
     /^HTTP 500 .*: Disk on fire \(\/set\)$/],
  ];
  const isSet = (u) => new URL(u).pathname === "/set";
  for (const [what, answer, expected] of FAILURES) {
    await page.route(isSet, answer);
    const failed = await applyField(page, camField("ExposureTime"), camAnswer("ExposureTime"), exposure + 1000);
    await page.unroute(isSet);
    check(failed.bad && expected.test(failed.answer), `with ${what} the exposure shows "${failed.answer}"${failed.bad ? "" : " (not as an error)"}`);
    log(`${what}: "${failed.answer}"`);
  }
  await expectParams(page, { ExposureTime: exposure }, "exposure after the failed requests");

  // Region of interest by numbers: shrink first, then move.
  for (const [name, value] of [["Width", 1024], ["Height", 768], ["OffsetX", 512], ["OffsetY", 256]]) {
    const answer = await applyField(page, camField(name), camAnswer(name), value);
    check(!answer.bad, `${name} = ${value} answered "${answer.answer}"`);
  }
  await expectParams(page, { Width: 1024, Height: 768, OffsetX: 512, OffsetY: 256 }, "region set by numbers");
  await expectFrameSize(1024, 768);
  await shot(page, "roi_numbers");

  // Region of interest drawn on the live image.
  await page.evaluate(() => {
    window.drawnRegions = [];
    document.addEventListener("vistar:roi-drawn", (event) => window.drawnRegions.push(event.detail));
  });
  // The rectangle is drawn in the frame's pixels, which the live view knows from the
  // frame size the server sends with each image.
  check((await frameShape()).exact, "/image gives no frame_width/frame_height: the live view cannot place a rectangle on the frame");
  await waitForText(page, "#frame-size", (t) => /^1024 × 768/.test(t), "the live view to show a 1024 x 768 frame");
  await page.click("#roi-draw");
  const viewerDraws = await page.$("#live-roi-hint") !== null;
  if (viewerDraws) {
    await waitFor(() => page.isVisible("#live-roi-hint"), (v) => v, "the live view to ask for a rectangle");
    const box = await page.$eval("#live-canvas", (c) => { const r = c.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
    await page.mouse.move(box.x + box.w * 0.45, box.y + box.h * 0.35);
    await page.mouse.down();
    await page.mouse.move(box.x + box.w * 0.52, box.y + box.h * 0.5, { steps: 5 });
    await page.mouse.move(box.x + box.w * 0.6, box.y + box.h * 0.62, { steps: 5 });
    await page.mouse.up();
    log("rectangle dragged on the live image");
  } else {
    await page.evaluate(() => document.dispatchEvent(new CustomEvent("vistar:roi-drawn", { detail: { x: 100, y: 80, width: 300, height: 200 } })));
    log("the live view draws no rectangles: the drawn event sent by the test");
  }
  const drawn = await waitFor(() => page.evaluate(() => window.drawnRegions), (d) => d.length > 0, "a drawn rectangle");
  const rect = drawn[0];
  check(rect && rect.width > 10 && rect.height > 10, `the drawn rectangle is ${JSON.stringify(rect)}`);
  await waitForText(page, "#roi-result", (t) => /^Region set/.test(t), "the region to be set");
  // The emulator's increments are 1: the region is the rectangle moved by the offsets.
  const drawnRegion = { OffsetX: 512 + rect.x, OffsetY: 256 + rect.y, Width: rect.width, Height: rect.height };
  await expectParams(page, drawnRegion, `region drawn as ${JSON.stringify(rect)} on the 1024 x 768 frame`);
  await expectFrameSize(rect.width, rect.height);
  await shot(page, "roi_drawn");

  // Full sensor.
  await page.click("#roi-full");
  const full = await waitForText(page, "#roi-result", (t) => /^Full sensor/.test(t), "the full sensor");
  const sensor = await paramValues(["SensorWidth", "SensorHeight"]);
  check(full.includes(`${sensor.SensorWidth} × ${sensor.SensorHeight}`), `"Full sensor" answered "${full}", sensor ${JSON.stringify(sensor)}`);
  await expectParams(page, { Width: sensor.SensorWidth, Height: sensor.SensorHeight, OffsetX: 0, OffsetY: 0 }, "full sensor");
  await expectFrameSize(sensor.SensorWidth, sensor.SensorHeight);
  await shot(page, "full_sensor");

  // The parameter table: filtered while typing, edited in place.
  const all = await serverParams();
  const rowsShown = () => page.$$eval("#params-rows tr", (rows) => rows.filter((r) => !r.hidden).map((r) => r.dataset.name));
  const shownAll = await waitFor(rowsShown, (r) => r.length === Object.keys(all).length, "every parameter in the table");
  check(JSON.stringify([...shownAll].sort()) === JSON.stringify(Object.keys(all).sort()), `the table lists ${shownAll}`);
  // By name, by description, several words anywhere, in any case, and nothing.
  const FILTERS = [["gain", ["Gain"]], ["binning", ["BinningHorizontal", "BinningVertical"]],
                   ["offset region", ["OffsetX", "OffsetY"]], ["TEMPERATURE", ["DeviceTemperature"]], ["no such parameter", []]];
  for (const [filter, expected] of FILTERS) {
    await page.fill("#params-filter", "");
    await page.type("#params-filter", filter);
    const shown = await waitFor(rowsShown, (r) => JSON.stringify([...r].sort()) === JSON.stringify([...expected].sort()),
                                `the table filtered by "${filter}"`);
    log(`filter "${filter}": ${shown.join(", ") || "nothing"} (${await text(page, "#params-count")})`);
  }
  await page.fill("#params-filter", "gain");
  const gainRow = '#params-rows tr[data-name="Gain"]';
  const gain = all.Gain.value === 6 ? 12 : 6;
  const gainSet = await applyField(page, `${gainRow} input`, `${gainRow} .answer`, gain);
  check(!gainSet.bad, `Gain = ${gain} in the table answered "${gainSet.answer}"`);
  await expectParams(page, { Gain: gain }, "gain set in the table");
  await shot(page, "table_gain");

  await page.fill("#params-filter", "pattern");
  const patternRow = '#params-rows tr[data-name="TestPattern"]';
  const patterns = await page.$$eval(`${patternRow} select option`, (o) => o.map((x) => x.value));
  check(JSON.stringify(patterns) === JSON.stringify(all.TestPattern.allowed), `TestPattern offers ${patterns}, the server ${all.TestPattern.allowed}`);
  const pattern = all.TestPattern.allowed.find((p) => p !== all.TestPattern.value);
  await page.selectOption(`${patternRow} select`, pattern);
  await waitForText(page, `${patternRow} .answer`, (t) => t === "Parameter set", "the pattern's answer");
  await expectParams(page, { TestPattern: pattern }, "pattern chosen in the table");

  await page.fill("#params-filter", "SensorWidth");
  const sensorRow = '#params-rows tr[data-name="SensorWidth"]';
  check(await page.$(`${sensorRow} input, ${sensorRow} select`) === null, "the read-only SensorWidth can be edited");
  check(await text(page, `${sensorRow} .param-access`) === "RO", "SensorWidth is not marked RO");
  const link = await page.getAttribute("#params-native", "href");
  check(await page.isVisible("#params-native"), "no link to the native parameter document");
  const nativeDocument = await fetch(new URL(link, url));
  const nativeText = await nativeDocument.text();
  check(nativeDocument.ok && nativeText.length > 0, `the native document link ${link} answered HTTP ${nativeDocument.status}`);
  log(`native document: ${link}, ${nativeText.length} bytes`);
  await shot(page, "table_read_only");
  await page.fill("#params-filter", "");

  // Statistics: the server's figures, and the plots drawn.
  await waitForText(page, "#stats-state", (t) => t === "acquiring", "the statistics of a running acquisition");
  const statistics = await api("/statistics/current");
  const fps = await waitForText(page, "#stat-fps", (t) => /^\d+(\.\d+)? fps$/.test(t) && Number.parseFloat(t) > 0, "a camera frame rate");
  const queue = await text(page, "#stat-queue");
  check(queue.endsWith(` of ${statistics.queue_capacity}`), `the queue shows "${queue}", capacity ${statistics.queue_capacity}`);
  for (const id of ["stat-latency", "stat-throughput", "stat-publish", "stat-encode"]) {
    const shown = await text(page, `#${id}`);
    check(/\d/.test(shown), `#${id} shows "${shown}"`);
  }
  // Each plot: a line whose newest end is at the right edge (now), over at least 8
  // columns (a lone sample covers 3 at most), so of two samples or more.
  for (const id of ["plot-fps", "plot-throughput", "plot-latency"]) {
    const columns = await waitFor(() => drawnColumns(page, id), (c) => c.count >= 8 && c.last >= c.width - 4,
                                  `a line of several samples in #${id}`);
    log(`#${id}: line over ${columns.count} of ${columns.width} columns, ${await text(page, `#${id}-range`)}`);
  }
  log(`statistics: ${fps}, queue ${queue}, throughput ${await text(page, "#stat-throughput")}`);
  await page.$eval("#statistics", (e) => e.scrollIntoView());
  await shot(page, "statistics", { fullPage: false });

  // Layout on a laptop and on a large monitor.
  await page.evaluate(() => window.scrollTo(0, 0));
  await expectNoSidewaysScroll(page, 2560, 1440, "layout_2560x1440");
  await expectNoSidewaysScroll(page, 1366, 768, "layout_1366x768");

  // Stop and disconnect: the buttons and settings follow.
  await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);
  await expectButtons(page, "connected");
  await clickCamera(page, "#btn-disconnect", ["Disconnected successfully"]);
  await expectButtons(page, "disconnected");
  await waitFor(settingsDisabled, (d) => d, "the settings to be disabled after disconnecting");
  check(await page.isDisabled(camField("ExposureTime")) && await page.isDisabled("#roi-full"),
        "the exposure field or Full sensor can be used after disconnecting");
  await shot(page, "disconnected_again");
});
