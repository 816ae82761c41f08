// The console behind HTTP Basic authentication, as an operator's browser sees it: without
// credentials the server asks for them (401 with a Basic challenge) and sends nothing of
// the page; with them (what the browser's prompt gives) the page loads, the live view
// runs over the WebSocket stream and a value typed in the camera panel reaches the
// camera. A screenshot is kept.
//
//   node basic_auth.mjs URL SCENARIO SCREENSHOT_DIR USER:PASSWORD

import { check, scenarioSupport } from "./browser_support.mjs";

const [url, scenario, screenshotDir, credentials] = process.argv.slice(2);
if (!url || !scenario || !screenshotDir || !credentials) {
  console.error("usage: node basic_auth.mjs URL SCENARIO SCREENSHOT_DIR USER:PASSWORD");
  process.exit(2);
}
const [username, password] = credentials.split(":");
const authorization = "Basic " + Buffer.from(credentials).toString("base64");

const { log, waitFor, waitForText, clickCamera, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir, showSelector: true });

async function params() {
  const reply = await fetch(new URL("/params", url), { headers: { authorization } });
  check(reply.ok, `/params with credentials answered HTTP ${reply.status}`);
  return reply.json();
}

// Without credentials: the page, its modules, the API and the stream are all refused.
for (const path of ["/", "/web/start.js", "/status", "/params", "/stream"]) {
  const reply = await fetch(new URL(path, url));
  check(reply.status === 401, `${path} without credentials answered HTTP ${reply.status}`);
  check(/^Basic /.test(reply.headers.get("www-authenticate") ?? ""), `${path} sent no Basic challenge`);
  const body = await reply.text();
  check(!body.includes("<html") && !body.includes("import "), `${path} without credentials sent content`);
}
log("without credentials: 401 with a Basic challenge everywhere");

await run({ viewportHeight: 900, httpCredentials: { username, password } }, async (page) => {
  // The buttons wait for the first status: connect when it shows the camera disconnected.
  await waitFor(async () => (await page.isEnabled("#btn-connect")) || (await page.isEnabled("#btn-disconnect")),
                (known) => known, "the camera's state on the buttons");
  if (await page.isEnabled("#btn-connect")) await clickCamera(page, "#btn-connect", ["Connected", "connected"]);
  await waitFor(() => page.isEnabled("#btn-start"), (e) => e, "Start acquisition to be usable");
  await clickCamera(page, "#btn-start", ["Acquisition started"]);

  // Frames arrive over the stream, which the browser opened with the same credentials.
  const first = await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t), "a first frame");
  await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t) && t !== first, "a newer frame");
  const via = await page.textContent("#live-mode");
  check(via === "WebSocket", `the live view came through "${via}", not the stream`);
  log(`live view via ${via}`);

  // A write from the camera panel reaches the camera.
  const exposure = (await params()).ExposureTime.value === 20000 ? 30000 : 20000;
  await waitFor(() => page.isEnabled("#cam-ExposureTime"), (e) => e, "the exposure field to be usable");
  await page.fill("#cam-ExposureTime", String(exposure));
  await page.press("#cam-ExposureTime", "Enter");
  await waitFor(async () => (await params()).ExposureTime.value, (v) => v === exposure, `ExposureTime ${exposure} on the camera`);
  log(`exposure ${exposure} set from the camera panel`);
  await screenshot(page, `${scenario}_01_live_behind_basic_auth.png`, { fullPage: false });

  await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);
});
