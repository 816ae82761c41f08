// Drives the operator page in headless Chromium: connect, start acquisition, see the
// live image change, take a screenshot, stop and disconnect.
//
//   node live_view.mjs URL SCENARIO SCREENSHOT_DIR EXPECTED_MODE EXPECTED_TYPE [MIN_FPS]
//
// EXPECTED_MODE is the page's "Via" text ("WebSocket" or "polling /image");
// EXPECTED_TYPE a text the "Type" field must contain (such as "UInt16"); with MIN_FPS
// the page's displayed rate must come to at least that many frames per second.

import { check, scenarioSupport, WAIT_MS } from "./browser_support.mjs";

const [url, scenario, screenshotDir, expectedMode, expectedType, minFps] = process.argv.slice(2);
if (!url || !scenario || !screenshotDir || !expectedMode || !expectedType) {
  console.error("usage: node live_view.mjs URL SCENARIO SCREENSHOT_DIR EXPECTED_MODE EXPECTED_TYPE");
  process.exit(2);
}

const { log, waitForText, clickCamera: click, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir, pollMs: 100, showSelector: true });

// A cheap fingerprint of the canvas pixels.
function canvasFingerprint(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("live-canvas");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 2166136261;
    for (let i = 0; i < data.length; i += 4) hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
    return { width: canvas.width, height: canvas.height, hash };
  });
}

// How long a zero-delay timer waits in the page: large values mean a blocked page.
function timerLag(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const start = performance.now();
    setTimeout(() => resolve(performance.now() - start), 0);
  }));
}

await run({ viewportHeight: 900 }, async (page) => {
  await waitForText(page, "#live-mode", (t) => t === expectedMode, `live view via ${expectedMode}`);

  await click(page, "#btn-connect", ["Connected successfully", "Already connected"]);
  await waitForText(page, "#status-connected", (t) => t === "yes", "the status to show a connected camera");
  await click(page, "#btn-start", ["Acquisition started"]);

  const first = await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t), "a first frame");
  const firstPixels = await canvasFingerprint(page);
  log(`first frame ${first}, canvas ${firstPixels.width}x${firstPixels.height}`);
  const later = await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t) && t !== first, "a newer frame");
  const deadline = Date.now() + WAIT_MS;
  let laterPixels = await canvasFingerprint(page);
  while (laterPixels.hash === firstPixels.hash && Date.now() < deadline) {
    await page.waitForTimeout(200);
    laterPixels = await canvasFingerprint(page);
  }
  check(laterPixels.hash !== firstPixels.hash, "the canvas pixels did not change between frames");
  log(`later frame ${later}: the canvas changed`);

  const type = await page.textContent("#frame-type");
  check(type.includes(expectedType), `type shows "${type}", expected ${expectedType}`);
  const size = await page.textContent("#frame-size");
  check(/^\d+ × \d+$/.test(size), `size shows "${size}"`);

  if (minFps) {
    // The rate is measured over the last 3 s of frames shown; the first seconds after
    // the start may be slower (the camera renders its frames, the page warms up).
    const shown = await waitForText(page, "#frame-rate", (t) => parseFloat(t) >= Number(minFps),
                                    `a displayed rate of at least ${minFps} fps`);
    log(`displayed rate ${shown} (at least ${minFps} fps wanted)`);
  }
  // Let the stream run a moment, then report how the page kept up (information only).
  await page.waitForTimeout(1000);
  const lags = [];
  for (let i = 0; i < 5; i++) lags.push(await timerLag(page));
  const rate = await page.textContent("#frame-rate");
  log(`size ${size}, type ${type}, shown rate ${rate}, timer lag max ${Math.max(...lags).toFixed(1)} ms`);

  await screenshot(page, `live_view_${scenario}.png`, { fullPage: false });

  // The page still answers clicks while frames stream in.
  await click(page, "#btn-stop", ["Acquisition stopped"]);
  await click(page, "#btn-disconnect", ["Disconnected successfully"]);
  await waitForText(page, "#status-connected", (t) => t === "no", "the status to show a disconnected camera");
});
