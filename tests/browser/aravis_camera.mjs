// The console, unchanged, on a GigE Vision camera: Aravis's fake camera on loopback
// through the Aravis plug-in. The operator disconnects and connects the camera from the
// page, sees live frames of the camera's own size, and changes the exposure from the
// camera panel, which reaches the camera's older ExposureTimeAbs feature. Screenshots
// are kept.
//
//   node aravis_camera.mjs URL SCENARIO SCREENSHOT_DIR SERIAL

import { check, scenarioSupport } from "./browser_support.mjs";

const [url, scenario, screenshotDir, serial] = process.argv.slice(2);
if (!url || !scenario || !screenshotDir || !serial) {
  console.error("usage: node aravis_camera.mjs URL SCENARIO SCREENSHOT_DIR SERIAL");
  process.exit(2);
}

const { log, waitFor, waitForText, clickCamera, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir, showSelector: true });

async function get(path) {
  const reply = await fetch(new URL(path, url));
  check(reply.ok, `${path} answered HTTP ${reply.status}`);
  return reply.json();
}

await run({ viewportHeight: 1000 }, async (page) => {
  await waitFor(async () => (await page.isEnabled("#btn-connect")) || (await page.isEnabled("#btn-disconnect")),
                (known) => known, "the camera's state on the buttons");
  if (await page.isEnabled("#btn-disconnect")) await clickCamera(page, "#btn-disconnect", ["Disconnected", "disconnected"]);
  await waitFor(() => page.isEnabled("#btn-connect"), (e) => e, "Connect to be usable");
  await clickCamera(page, "#btn-connect", ["Connected", "connected"]);
  const status = await get("/status");
  check(status.protocol === "GigEVision", `the camera's protocol is "${status.protocol}"`);
  const params = await get("/params");
  check(params.DeviceID && params.DeviceID.value === serial, `the page drives camera ${params.DeviceID?.value}, not ${serial}`);
  log(`connected to the fake GigE Vision camera ${serial}`);

  // The camera panel offers the standard names although the camera has older ones.
  await waitFor(() => page.isVisible("#cam-ExposureTime"), (v) => v, "the exposure row");
  await waitFor(() => page.isEnabled("#cam-ExposureTime"), (e) => e, "the exposure field to be usable");

  await waitFor(() => page.isEnabled("#btn-start"), (e) => e, "Start acquisition to be usable");
  await clickCamera(page, "#btn-start", ["Acquisition started"]);
  const first = await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t), "a first frame");
  await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t) && t !== first, "a newer frame");
  const size = await page.textContent("#frame-size");
  check(/512\D+512/.test(size), `the frame size reads "${size}", not the camera's 512 x 512`);
  log(`live frames of ${size} via ${await page.textContent("#live-mode")}`);
  await screenshot(page, `${scenario}_01_live.png`, { fullPage: false });

  const exposure = params.ExposureTimeAbs.value === 20000 ? 30000 : 20000;
  await page.fill("#cam-ExposureTime", String(exposure));
  await page.press("#cam-ExposureTime", "Enter");
  await waitFor(async () => (await get("/params")).ExposureTimeAbs.value, (v) => v === exposure,
                `ExposureTimeAbs ${exposure} on the camera`);
  await waitForText(page, "#cam-ExposureTime-answer", (t) => t.length > 0, "the answer next to the exposure");
  log(`exposure ${exposure} us set from the camera panel`);
  const later = await page.textContent("#frame-id");
  await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t) && t !== later, "frames after the exposure change");
  await screenshot(page, `${scenario}_02_exposure_changed.png`, { fullPage: true });

  await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);
});
