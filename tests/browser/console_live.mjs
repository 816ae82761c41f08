// Drives the operator page's live view in headless Chromium as an operator would, on a
// server this script owns (it stops the server and starts it again on the same port).
//
//   node console_live.mjs SERVER_PROGRAM EMULATOR_PLUGIN SOURCE_DIR OUTPUT_DIR jpeg|raw|raw_binned
//
// jpeg: JPEG previews of the emulator's 2048 x 2048 frames; raw: the frames themselves;
// raw_binned: their samples averaged over blocks, in counts.
// Steps: start acquisition and read the labels and the default levels (a JPEG as the
// server stretched it, counts by percentiles); binned, see the levels follow the
// exposure set in the camera panel; zoom with the wheel (around the cursor)
// and the buttons, pan by dragging, crisp enlarged pixels; read the pixel readout; drag
// the histogram's white level; change levels, curve and colour map; save a snapshot;
// draw an ROI and cancel one; a large screen; stop (not live), check the readout and,
// for samples, the histogram's axis in counts against the server's image, disconnect; lose the server, get it back without its stream
// (polling) and then with it, without reloading the page. A screenshot of each step
// goes to OUTPUT_DIR.

import { spawn } from "node:child_process";
import { createWriteStream, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, scenarioSupport, text } from "./browser_support.mjs";

const [serverProgram, plugin, sourceDir, outputDir, mode] = process.argv.slice(2);
const samplesMode = mode === "raw" || mode === "raw_binned";  // the page shows the camera's counts
if (!serverProgram || !plugin || !sourceDir || !outputDir || !["jpeg", "raw", "raw_binned"].includes(mode)) {
  console.error("usage: node console_live.mjs SERVER_PROGRAM EMULATOR_PLUGIN SOURCE_DIR OUTPUT_DIR jpeg|raw|raw_binned");
  process.exit(2);
}
const scenario = `console_live_${mode}`;

// ---- The server, owned by this script ----------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on("error", reject);
    probe.listen(0, "127.0.0.1", () => { const { port } = probe.address(); probe.close(() => resolve(port)); });
  });
}

const work = mkdtempSync(join(tmpdir(), "vistar-console-live-"));
const port = await freePort();
const url = `http://127.0.0.1:${port}/`;
const config = join(work, "server.yaml");
// The server's configuration, with the WebSocket stream on or off.
function writeConfig({ streaming }) {
  writeFileSync(config, `includes:
  - ${sourceDir}/config/emulator.yaml
vistar:
  camera_name: emulator
  uri: emulator://0
  timeout: 10
adapter:
  library: ${plugin}
http_server:
  host: 127.0.0.1
  port: ${port}
recording:
  directory: ${work}/recordings
web_interface:
  compression: ${mode}
  max_fps: 5
streaming:
  enabled: ${streaming}
`);
}
const serverLog = createWriteStream(join(outputDir, `server_${scenario}.log`));

let server = null;  // { child, exited: Promise<exit code> }

async function startServer({ streaming = true } = {}) {
  writeConfig({ streaming });
  const child = spawn(serverProgram, ["-c", config], { stdio: ["ignore", "pipe", "pipe"] });
  child.stdout.pipe(serverLog, { end: false });
  child.stderr.pipe(serverLog, { end: false });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ? signal : code)));
  server = { child, exited };
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    try {
      if ((await fetch(new URL("/health", url))).ok) return;
    } catch (e) { /* not up yet */ }
    const gone = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(undefined), 100))]);
    if (gone !== undefined) throw new Error(`the server exited with ${gone} while starting`);
  }
  throw new Error("the server did not come up");
}

// Stops the server with SIGTERM; a clean stop exits with 0.
async function stopServer() {
  if (!server) return 0;
  const { child, exited } = server;
  server = null;
  child.kill("SIGTERM");
  const killer = setTimeout(() => child.kill("SIGKILL"), 30000);
  const code = await exited;
  clearTimeout(killer);
  return code;
}

async function serverJson(path) {
  const reply = await fetch(new URL(path, url));
  check(reply.ok, `${path} answered HTTP ${reply.status}`);
  return reply.json();
}

// ---- Reading the page ---------------------------------------------------------------

const { log, waitFor, waitForText, clickCamera, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir: outputDir, pollMs: 100, showSelector: true });
let step = 0;
const shot = (page, name) => screenshot(page, `${scenario}_${String(++step).padStart(2, "0")}_${name}.png`, { fullPage: false });

// Statistics of the live canvas's pixels in a central square (inside the image when it
// is fitted): mean grey level, share of coloured pixels,
// whether every pixel has red >= green >= blue, and the darkest pixel's colour.
const canvasPixels = (page) => page.evaluate(() => {
  const canvas = document.getElementById("live-canvas");
  const side = Math.floor(0.4 * Math.min(canvas.width, canvas.height));
  const left = Math.floor((canvas.width - side) / 2), top = Math.floor((canvas.height - side) / 2);
  const data = canvas.getContext("2d").getImageData(left, top, side, side).data;
  let sum = 0, coloured = 0, ordered = true, darkest = null, darkestSum = Infinity;
  for (let i = 0; i < data.length; i += 4) {
    const r = data[i], g = data[i + 1], b = data[i + 2];
    sum += (r + g + b) / 3;
    if (r !== g || g !== b) coloured++;
    if (!(r >= g && g >= b)) ordered = false;
    if (r + g + b < darkestSum) { darkestSum = r + g + b; darkest = [r, g, b]; }
  }
  const n = data.length / 4;
  return { mean: sum / n, coloured: coloured / n, ordered, darkest };
});

// Chooses levels, curve and colour map and waits for an image rendered with them.
async function chooseStretch(page, levels, curve, colormap) {
  await page.selectOption("#live-levels", levels);
  await page.selectOption("#live-curve", curve);
  await page.selectOption("#live-colormap", colormap);
  const wanted = `${levels} ${curve} ${colormap}`;
  await waitFor(() => page.getAttribute("#live-canvas", "data-stretch"), (s) => s === wanted, `an image shown with ${wanted}`);
}

const zoomPercent = async (page) => Number((await page.textContent("#live-zoom")).replace(/\s*%$/, ""));

// The readout: the frame pixel and the value (for a binned preview the mean of the block
// that holds the pixel, named by its side and first pixel).
const READOUT = {
  raw: /^Pixel x (\d+), y (\d+): (-?\d+) UInt16$/,
  raw_binned: /^Pixel x (\d+), y (\d+): (-?\d+) UInt16 \(mean of the (\d+) × \4 block at x (\d+), y (\d+)\)$/,
  jpeg: /^Pixel x (\d+), y (\d+): (\d+) \(8-bit JPEG value\)$/,
}[mode];

// Moves the mouse to (x, y) of the page and returns the readout there: {x, y, value,
// binning, blockX, blockY}.
async function readoutAt(page, x, y) {
  await page.evaluate(() => { document.getElementById("live-readout").textContent = ""; });
  await page.mouse.move(x, y);
  // The readout names the pointer position it was read under: a reply for the position
  // before this move is not taken for this one.
  const readout = () => page.evaluate(() => {
    const element = document.getElementById("live-readout");
    return { text: element.textContent, pointer: (element.dataset.pointer || "").split(",").map(Number) };
  });
  const shown = await waitFor(readout, (r) => READOUT.test(r.text) && r.pointer.length === 2 &&
                                              near(r.pointer[0], x, 1) && near(r.pointer[1], y, 1),
                              `a pixel readout at ${x}, ${y}`);
  const text = shown.text;
  const [, px, py, value, binning, bx, by] = READOUT.exec(text);
  return { x: Number(px), y: Number(py), value: Number(value), binning: binning ? Number(binning) : 1,
           blockX: bx === undefined ? Number(px) : Number(bx), blockY: by === undefined ? Number(py) : Number(by), text };
}

async function canvasBox(page) {
  const box = await page.locator("#live-canvas").boundingBox();
  return { ...box, cx: box.x + box.width / 2, cy: box.y + box.height / 2 };
}

const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

// ---- The steps -----------------------------------------------------------------------

async function startAndReadLabels(page) {
  await clickCamera(page, "#btn-connect", ["Connected successfully", "Already connected"]);
  await clickCamera(page, "#btn-start", ["Acquisition started"]);
  const first = await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t), "a first frame");
  await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t) && t !== first, "a newer frame");
  await waitFor(() => page.isHidden("#live-overlay"), (hidden) => hidden, "the image shown as live");

  const image = await serverJson("/image");
  const frameWidth = image.frame_width ?? image.width, frameHeight = image.frame_height ?? image.height;
  await waitForText(page, "#frame-size", (t) => t === `${frameWidth} × ${frameHeight}`, "the frame's size");
  const type = await page.textContent("#frame-type");
  check(type === image.datatype, `the frame type shows "${type}", the server sends ${image.datatype}`);
  const preview = await page.textContent("#live-preview");
  const expectedPreview = `${image.width} × ${image.height} ${samplesMode ? "raw" : "JPEG"}` +
                          (image.binning > 1 ? `, binned ${image.binning} × ${image.binning}` : "");
  check(preview.startsWith(expectedPreview), `the preview shows "${preview}", expected "${expectedPreview}…"`);
  if (mode === "raw_binned") check(image.binning > 1 && image.encoding === "raw", `binned previews come as ${image.encoding}, binning ${image.binning}`);
  // Until the operator picks levels: a JPEG as the server stretched it, counts by percentiles.
  const levels = await page.inputValue("#live-levels");
  const histogram = await page.evaluate(() => ({ ...document.getElementById("live-histogram").dataset }));
  if (samplesMode) {
    check(levels === "percentile", `the levels start as "${levels}" for counts`);
  } else {
    check(levels === "full" && histogram.black === "0" && histogram.white === "255",
          `a JPEG preview starts with levels "${levels}" ${histogram.black}..${histogram.white}, not as sent (0..255)`);
  }
  if (mode === "jpeg" && image.stretch) check(preview.includes(`server stretch ${image.stretch}`), `the preview "${preview}" misses the server's stretch`);
  const cameraRate = await waitForText(page, "#camera-rate", (t) => /^\d+\.\d fps/.test(t), "the camera's frame rate");
  const shownRate = await waitForText(page, "#frame-rate", (t) => /^\d+\.\d fps$/.test(t), "the displayed rate");
  const via = await page.textContent("#live-mode");
  check(via === "WebSocket", `the live view comes via "${via}"`);
  log(`frame ${frameWidth} × ${frameHeight} ${type}; preview "${preview}"; camera ${cameraRate}; displayed ${shownRate}`);
  await shot(page, "live");
  return { width: image.width, height: image.height, frameWidth, frameHeight };
}

// In counts the levels follow the camera: a quarter of the exposure brings the sky's
// counts above the bias (100) to about a quarter, and back.
async function levelsFollowTheExposure(page) {
  const black = async () => Number(await page.getAttribute("#live-histogram", "data-black"));
  const setExposure = async (us) => {
    await page.fill("#cam-ExposureTime", String(us));
    await page.press("#cam-ExposureTime", "Enter");
  };
  const exposure = Number(await page.inputValue("#cam-ExposureTime"));
  const before = await black();
  check(before > 500, `the sky's black level is ${before} counts at ${exposure} µs`);
  await setExposure(exposure / 4);
  const quarter = await waitFor(black, (b) => b > 100 && b - 100 < 0.35 * (before - 100),
                                "the black level to drop with a quarter of the exposure");
  await shot(page, "quarter_exposure");
  await setExposure(exposure);
  const back = await waitFor(black, (b) => b - 100 > 0.8 * (before - 100), "the black level back at the first exposure");
  log(`black level ${before} counts at ${exposure} µs, ${quarter} at ${exposure / 4} µs, ${back} again`);
}

// Zoom with the wheel keeps the pixel under the cursor; the buttons scale by steps; 1:1
// and Fit restore their scales.
async function zoomAndPan(page, sizes) {
  const box = await canvasBox(page);
  const fitted = await zoomPercent(page);
  const tolerance = Math.ceil(sizes.frameWidth / sizes.width) + 1;  // frame pixels per preview pixel
  const at = { x: box.cx + box.width * 0.05, y: box.cy - box.height * 0.1 };
  const before = await readoutAt(page, at.x, at.y);
  await page.mouse.wheel(0, -300);
  const wheeled = await waitFor(() => zoomPercent(page), (z) => z > fitted * 1.5, "the wheel to zoom in");
  const after = await readoutAt(page, at.x, at.y);
  check(near(after.x, before.x, tolerance) && near(after.y, before.y, tolerance),
        `the wheel zoom moved the pixel under the cursor from ${before.x},${before.y} to ${after.x},${after.y}`);
  log(`fitted ${fitted} %, wheel ${wheeled} %, pixel under the cursor ${before.x},${before.y} -> ${after.x},${after.y}`);
  await shot(page, "zoom_wheel");

  await page.click("#live-zoom-in");
  const zoomedIn = await waitFor(() => zoomPercent(page), (z) => z > wheeled, "the + button to zoom in");
  check(near(zoomedIn / wheeled, 1.25, 0.05), `+ went from ${wheeled} % to ${zoomedIn} %`);
  await page.click("#live-zoom-out");
  const zoomedOut = await waitFor(() => zoomPercent(page), (z) => z < zoomedIn, "the − button to zoom out");
  check(near(zoomedOut, wheeled, 1), `− went back to ${zoomedOut} %, not ${wheeled} %`);
  await page.click("#live-one");
  await waitFor(() => zoomPercent(page), (z) => z === 100, "1:1 to show 100 %");
  await shot(page, "one_to_one");

  // Dragging moves the image with the mouse: the pixel under the press ends under the release.
  const start = { x: box.cx - 60, y: box.cy - 30 }, end = { x: box.cx + 90, y: box.cy + 45 };
  const grabbed = await readoutAt(page, start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y, { steps: 8 });
  await page.mouse.up();
  const dropped = await readoutAt(page, end.x, end.y);
  check(near(dropped.x, grabbed.x, tolerance) && near(dropped.y, grabbed.y, tolerance),
        `after the drag the pixel ${grabbed.x},${grabbed.y} is at ${dropped.x},${dropped.y} under the release`);
  const moved = await readoutAt(page, start.x, start.y);
  check(moved.x < grabbed.x - 100 && moved.y < grabbed.y - 40, `the drag did not pan: ${moved.text}`);
  log(`pan: ${grabbed.text} stays under the mouse after the drag`);
  await shot(page, "pan");

  // Enlarged, every image pixel is a block of equal screen pixels.
  await page.mouse.move(box.cx, box.cy);
  await page.mouse.wheel(0, -900);
  const enlarged = await waitFor(() => zoomPercent(page), (z) => z >= 500, "an image enlarged five times or more");
  const blocks = await page.evaluate(() => {
    const canvas = document.getElementById("live-canvas");
    const y = Math.floor(canvas.height / 2), data = canvas.getContext("2d").getImageData(0, y, canvas.width, 1).data;
    let changes = 0;
    for (let i = 4; i < data.length; i += 4) if (data[i] !== data[i - 4]) changes++;
    return { changes, width: canvas.width };
  });
  check(blocks.changes <= blocks.width / 4, `at ${enlarged} % a row of ${blocks.width} pixels changes value ${blocks.changes} times`);
  log(`at ${enlarged} % a row of ${blocks.width} screen pixels changes value ${blocks.changes} times`);
  await shot(page, "enlarged");

  await page.click("#live-fit");
  await waitFor(() => zoomPercent(page), (z) => z === fitted, "Fit to restore the fitted scale");
  const centre = await readoutAt(page, box.cx, box.cy);
  check(near(centre.x, sizes.frameWidth / 2, tolerance) && near(centre.y, sizes.frameHeight / 2, tolerance),
        `fitted, the centre shows pixel ${centre.x},${centre.y} of a ${sizes.frameWidth} × ${sizes.frameHeight} frame`);
  if (samplesMode) check(centre.value >= 0 && centre.value <= 65535, `readout ${centre.text}`);
  else check(centre.value >= 0 && centre.value <= 255, `readout ${centre.text}`);
  log(`readout at the centre: ${centre.text}`);
  return fitted;
}

// Lowering the white level brightens every pixel below it.
async function dragWhiteLevel(page) {
  await chooseStretch(page, "percentile", "linear", "grey");
  const levels = await page.evaluate(() => ({ ...document.getElementById("live-histogram").dataset }));
  const [lo, hi, black, white] = ["lo", "hi", "black", "white"].map((k) => Number(levels[k]));
  const pixelsBefore = await canvasPixels(page);
  const box = await page.locator("#live-histogram").boundingBox();
  const xOf = (v) => box.x + ((v - lo) / (hi - lo)) * box.width;
  // Far enough down that the sky, in counts a little above the black level, brightens too.
  const target = black + (white - black) * 0.05;
  await page.mouse.move(xOf(white), box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(xOf(target), box.y + box.height / 2, { steps: 6 });
  await page.mouse.up();
  check(await page.inputValue("#live-levels") === "manual", "dragging a level did not switch the levels to manual");
  const newWhite = Number(await page.inputValue("#live-white"));
  check(newWhite < white && near(newWhite, target, (hi - lo) / 50 + 1),
        `white level ${newWhite} after dragging from ${white} to ${target}`);
  const pixelsAfter = await waitFor(() => canvasPixels(page), (p) => p.mean > pixelsBefore.mean * 1.3 + 10,
                                    "a brighter image after lowering the white level");
  log(`white level ${white} -> ${newWhite} (black ${black}, axis ${lo}..${hi}): mean grey ` +
      `${pixelsBefore.mean.toFixed(1)} -> ${pixelsAfter.mean.toFixed(1)}`);
  await shot(page, "white_level");
}

// Min/max levels; the asinh and log curves lift the faint pixels above the linear ones;
// the colour maps colour them.
async function stretchAndColours(page) {
  await chooseStretch(page, "minmax", "linear", "grey");
  const histogram = await page.evaluate(() => ({ ...document.getElementById("live-histogram").dataset }));
  check(histogram.black === histogram.lo && histogram.white === histogram.hi,
        `min/max levels are ${histogram.black}..${histogram.white} on an axis ${histogram.lo}..${histogram.hi}`);
  const linear = await canvasPixels(page);
  const means = { linear: linear.mean };
  for (const curve of ["asinh", "log"]) {
    await chooseStretch(page, "minmax", curve, "grey");
    means[curve] = (await canvasPixels(page)).mean;
    // In counts with min/max levels the sky lies barely above black: the lift is large
    // in proportion, small in grey levels.
    check(means[curve] > linear.mean * 1.3 + 1, `the ${curve} curve gives a mean grey of ${means[curve]}, linear ${linear.mean}`);
  }
  log(`mean grey with min/max levels: ${Object.entries(means).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", ")}`);
  await shot(page, "log_curve");

  await chooseStretch(page, "percentile", "linear", "grey");
  const grey = await canvasPixels(page);
  check(grey.coloured === 0, `${grey.coloured * 100} % coloured pixels in grey`);
  await chooseStretch(page, "percentile", "linear", "viridis");
  const viridis = await canvasPixels(page);
  const [r, g, b] = viridis.darkest;
  check(viridis.coloured > 0.9 && b > r && r > g,
        `viridis: ${viridis.coloured * 100} % coloured pixels, the darkest is ${viridis.darkest}, expected a dark violet`);
  await shot(page, "viridis");
  await chooseStretch(page, "percentile", "linear", "heat");
  const heat = await canvasPixels(page);
  check(heat.ordered && heat.coloured > 0.1, `heat: ${heat.coloured * 100} % coloured pixels, red >= green >= blue: ${heat.ordered}`);
  await chooseStretch(page, "percentile", "linear", "inverted");
  const inverted = await canvasPixels(page);
  check(inverted.coloured === 0 && near(inverted.mean, 255 - grey.mean, 40),
        `inverted grey: mean ${inverted.mean}, grey ${grey.mean}`);
  log(`mean grey ${grey.mean.toFixed(1)}, inverted ${inverted.mean.toFixed(1)}; darkest viridis ${viridis.darkest}`);
  await shot(page, "inverted");
  await chooseStretch(page, "percentile", "linear", "grey");
}

async function snapshot(page, sizes) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#live-snapshot")]);
  const name = download.suggestedFilename();
  const match = /^vistar-(\d+)\.png$/.exec(name);
  check(match, `the snapshot is named "${name}"`);
  const path = join(outputDir, `${scenario}_${name}`);
  await download.saveAs(path);
  const bytes = readFileSync(path);
  check(bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])), "the snapshot lacks the PNG signature");
  const width = bytes.readUInt32BE(16), height = bytes.readUInt32BE(20);
  check(width === sizes.width && height === sizes.height, `the snapshot is ${width} × ${height}, the image ${sizes.width} × ${sizes.height}`);
  log(`snapshot ${name}: PNG ${width} × ${height}, ${bytes.length} bytes`);
}

// An ROI dragged on the image is announced in frame pixels: from the pixel under the
// press to the one under the release. Escape cancels with null.
async function drawRoi(page) {
  const box = await canvasBox(page);
  const from = { x: box.cx - 90, y: box.cy - 60 }, to = { x: box.cx + 70, y: box.cy + 50 };
  const a = await readoutAt(page, from.x, from.y), b = await readoutAt(page, to.x, to.y);
  await page.evaluate(() => {
    window.roiSeen = [];
    document.addEventListener("vistar:roi-drawn", (event) => window.roiSeen.push(event.detail));
    document.dispatchEvent(new CustomEvent("vistar:roi-draw"));
  });
  check(await page.isVisible("#live-roi-hint"), "no drawing hint after vistar:roi-draw");
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 8 });
  await shot(page, "roi_drawing");
  await page.mouse.up();
  const seen = await waitFor(() => page.evaluate(() => window.roiSeen), (s) => s.length === 1, "vistar:roi-drawn");
  const expected = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x) + 1, height: Math.abs(b.y - a.y) + 1 };
  check(JSON.stringify(seen[0]) === JSON.stringify(expected), `ROI ${JSON.stringify(seen[0])}, expected ${JSON.stringify(expected)}`);
  const still = await readoutAt(page, from.x, from.y);
  check(still.x === a.x && still.y === a.y, `drawing the ROI moved the image: ${a.text} became ${still.text}`);
  check(await page.isHidden("#live-roi-hint"), "the drawing hint stayed");
  log(`ROI drawn from ${a.x},${a.y} to ${b.x},${b.y}: ${JSON.stringify(seen[0])}`);

  await page.evaluate(() => document.dispatchEvent(new CustomEvent("vistar:roi-draw")));
  await page.keyboard.press("Escape");
  const cancelled = await waitFor(() => page.evaluate(() => window.roiSeen), (s) => s.length === 2, "the cancelled ROI");
  check(cancelled[1] === null, `Escape announced ${JSON.stringify(cancelled[1])}`);
  // Back to panning: a drag moves the image again, and Fit undoes it.
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + 40, from.y + 25, { steps: 4 });
  await page.mouse.up();
  const panned = await readoutAt(page, from.x, from.y);
  check(panned.x < a.x && panned.y < a.y, `after Escape a drag does not pan: ${a.text} became ${panned.text}`);
  await page.click("#live-fit");
}

const overlayText = (page) => page.evaluate(() => {
  const overlay = document.getElementById("live-overlay");
  return overlay.hidden ? "" : overlay.textContent;
});

async function waitNotLive(page, reason) {
  await waitFor(() => overlayText(page), (t) => t === `Not live: ${reason}`, `"Not live: ${reason}"`);
  await waitForText(page, "#frame-rate", (t) => t === "–", "the displayed rate cleared");
}

// Frames captured before a stop may still be on their way to viewers when the stop is
// answered: the server's image is the last one once it has not changed for a second.
async function lastImageAfterStop() {
  let image = await serverJson("/image");
  for (let second = 0; second < 20; second++) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const again = await serverJson("/image");
    if (again.frame_id === image.frame_id) return again;
    image = again;
  }
  throw new Error(`frames still published 20 s after the stop (now frame ${image.frame_id})`);
}

// After a stop the tools still act on the last frame: the readout matches the server's
// image and inverting the colours inverts every pixel.
async function stopAndCheckLastFrame(page) {
  await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);
  await waitNotLive(page, "acquisition stopped");
  await shot(page, "stopped");
  const image = await lastImageAfterStop();
  await waitForText(page, "#frame-id", (t) => t === String(image.frame_id), "the server's last frame on the page");
  const box = await canvasBox(page);
  if (samplesMode) {
    check(image.datatype === "UInt16", `raw frames are ${image.datatype}`);
    const bytes = Buffer.from(image.image, "base64");
    const binning = image.binning > 1 ? image.binning : 1;
    for (const [dx, dy] of [[0, 0], [-37, 21], [53, -44]]) {
      const r = await readoutAt(page, box.cx + dx, box.cy + dy);
      const [bx, by] = [Math.floor(r.x / binning), Math.floor(r.y / binning)];  // the preview's pixel
      check(r.binning === binning && r.blockX === bx * binning && r.blockY === by * binning,
            `readout ${r.text} for a binning of ${binning}`);
      const expected = bytes.readUInt16LE(2 * (by * image.width + bx));
      check(r.value === expected, `readout ${r.text}, the server's frame ${image.frame_id} has ${expected} there`);
    }
    log(`the readout matches the server's frame ${image.frame_id} at three pixels`);
    // The histogram's axis and levels are the frame's counts: the axis starts at the
    // smallest sample, the percentile levels lie within the samples and beyond 8 bits.
    let min = Infinity, max = -Infinity;
    for (let i = 0; i < image.width * image.height; i++) {
      const v = bytes.readUInt16LE(2 * i);
      if (v < min) min = v;
      if (v > max) max = v;
    }
    const h = await page.evaluate(() => ({ ...document.getElementById("live-histogram").dataset }));
    const [lo, hi, black, white] = [h.lo, h.hi, h.black, h.white].map(Number);
    check(lo === min && hi <= max && black >= min && white <= max && white > 255 && black < white,
          `histogram axis ${lo}..${hi}, levels ${black}..${white}; the server's samples span ${min}..${max}`);
    log(`histogram in counts: axis ${lo}..${hi}, levels ${black}..${white}, samples ${min}..${max}`);
  }
  // At 1:1 the canvas shows the rendered pixels themselves (no resampling).
  await page.click("#live-one");
  await waitFor(() => zoomPercent(page), (z) => z === 100, "1:1 to show 100 %");
  const grey = await canvasPixels(page);
  await chooseStretch(page, "percentile", "linear", "inverted");
  const inverted = await canvasPixels(page);
  check(near(inverted.mean, 255 - grey.mean, 0.01), `the last frame's mean grey ${grey.mean} became ${inverted.mean} inverted`);
  log(`stopped: mean grey ${grey.mean.toFixed(2)}, inverted ${inverted.mean.toFixed(2)}`);
  await chooseStretch(page, "percentile", "linear", "grey");
  await page.click("#live-fit");
}

// Connects the camera and starts it from the page; waits for a new frame shown live.
async function startFromPage(page) {
  const last = await page.textContent("#frame-id");
  if (!(await serverJson("/status")).connected) await clickCamera(page, "#btn-connect", ["Connected successfully"]);
  await clickCamera(page, "#btn-start", ["Acquisition started"]);
  await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t) && t !== last, "frames from the new server");
  await waitFor(() => overlayText(page), (t) => t === "", "the image live again");
  await waitForText(page, "#frame-rate", (t) => /^\d+\.\d fps$/.test(t), "the displayed rate again");
}

// Holds the page's next /health answer for `ms` after the server gave it, as a slow
// network would: `held` resolves once the server has answered, `delivered` once the page
// has the answer. Later /health requests go through.
async function holdNextHealthAnswer(page, ms) {
  let markHeld, markDelivered;
  const held = new Promise((resolve) => { markHeld = resolve; });
  const delivered = new Promise((resolve) => { markDelivered = resolve; });
  let first = true;
  await page.route("**/health", async (route) => {
    if (!first) return route.continue().catch(() => {});
    first = false;
    const response = await route.fetch();
    markHeld();
    await new Promise((resolve) => setTimeout(resolve, ms));
    await route.fulfill({ response });
    markDelivered();
  });
  return { held, delivered };
}

// Stops the server (cleanly) and sees the page say so. With `lateHealthAnswer`, a
// health check answered just before the stop reaches the page only after it found the
// server gone: the header must not return to "server healthy".
async function loseServer(page, lateHealthAnswer = false) {
  const hold = lateHealthAnswer ? await holdNextHealthAnswer(page, 3000) : null;
  if (hold) await hold.held;
  const code = await stopServer();
  check(code === 0, `the server exited with ${code} on SIGTERM`);
  await waitNotLive(page, "server unreachable");
  // The header says so too, not only at its next health check.
  const health = await text(page, "#health-text");
  check(health === "server unreachable", `the header shows "${health}" while the image says the server is unreachable`);
  if (hold) {
    await hold.delivered;
    await page.unroute("**/health");
    // The page reads the answer at once; give it a moment, then look again.
    await new Promise((resolve) => setTimeout(resolve, 300));
    const later = await text(page, "#health-text");
    check(later === "server unreachable", `a health answer read late turned the header to "${later}"`);
    log("a health answer from before the stop, read after it, leaves the header at \"server unreachable\"");
  }
}

// The server stops; it comes back without its stream (the page polls /image), stops
// again and comes back with its stream (the page returns to it). No reload meanwhile.
async function loseAndRegainServer(page) {
  await page.evaluate(() => { window.sameDocument = true; });
  await loseServer(page, true);
  const via = await waitForText(page, "#live-mode", (t) => t !== "WebSocket", "the stream marked as lost");
  log(`server stopped: the page says "${await overlayText(page)}", via "${via}"`);
  await shot(page, "server_lost");

  await startServer({ streaming: false });
  await waitForText(page, "#live-mode", (t) => t === "polling /image", "polling a server without a stream");
  await startFromPage(page);
  log("a server without a stream: the page polls /image and shows its frames");
  await shot(page, "polling");
  await loseServer(page);

  await startServer({ streaming: true });
  await waitForText(page, "#live-mode", (t) => t === "WebSocket", "the stream reopened by the page");
  const fresh = await serverJson("/status");
  await waitNotLive(page, fresh.connected ? "acquisition stopped" : "camera disconnected");
  await shot(page, "server_back");
  await startFromPage(page);
  check(await page.evaluate(() => window.sameDocument === true), "the page was reloaded");
  log("the server came back with its stream: the page reopened it on its own and shows frames again");
  await shot(page, "live_again");
}

// The viewer takes the screen's space: most of a laptop screen's height, and more of a
// large monitor.
async function screenSizes(page, fittedLaptop) {
  const laptop = await page.locator("#view-frame").boundingBox();
  check(laptop.y + laptop.height <= 768 && laptop.height >= 768 * 0.5,
        `on 1366 × 768 the viewer spans ${Math.round(laptop.y)}..${Math.round(laptop.y + laptop.height)}`);
  await page.setViewportSize({ width: 2560, height: 1440 });
  const large = await waitFor(() => page.locator("#view-frame").boundingBox(), (b) => b.width > laptop.width * 1.5 && b.height > 1440 * 0.6,
                              "the viewer to grow on 2560 × 1440");
  const fittedLarge = await waitFor(() => zoomPercent(page), (z) => z > fittedLaptop * 1.5, "a larger fitted image");
  log(`viewer ${Math.round(laptop.width)} × ${Math.round(laptop.height)} at ${fittedLaptop} % on 1366 × 768, ` +
      `${Math.round(large.width)} × ${Math.round(large.height)} at ${fittedLarge} % on 2560 × 1440`);
  await shot(page, "large_screen");
  await page.setViewportSize({ width: 1366, height: 768 });
}

// How long a zero-delay timer waits in the page: large values mean a blocked page.
const timerLag = (page) => page.evaluate(() => new Promise((resolve) => {
  const start = performance.now();
  setTimeout(() => resolve(performance.now() - start), 0);
}));

try {
  await startServer();
  await run({ viewportWidth: 1366, viewportHeight: 768 }, async (page) => {
    const sizes = await startAndReadLabels(page);
    // (binned previews only: whole raw frames come slowly, and the check is the same)
    if (mode === "raw_binned") await levelsFollowTheExposure(page);
    const fitted = await zoomAndPan(page, sizes);
    await dragWhiteLevel(page);
    await stretchAndColours(page);
    await snapshot(page, sizes);
    await drawRoi(page);
    const lags = [];
    for (let i = 0; i < 5; i++) lags.push(await timerLag(page));
    log(`timer lag while frames stream: max ${Math.max(...lags).toFixed(1)} ms (information only)`);
    await screenSizes(page, fitted);
    await stopAndCheckLastFrame(page);
    await clickCamera(page, "#btn-disconnect", ["Disconnected successfully"]);
    await waitNotLive(page, "camera disconnected");
    await shot(page, "disconnected");
    await clickCamera(page, "#btn-connect", ["Connected successfully"]);
    await clickCamera(page, "#btn-start", ["Acquisition started"]);
    await waitFor(() => overlayText(page), (t) => t === "", "the image live after connecting and starting");
    await loseAndRegainServer(page);
    await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);
  });
} catch (error) {
  console.error(`[${scenario}] FAILED: ${error.message}`);
  process.exitCode = 1;
} finally {
  const code = await stopServer();
  if (code !== 0) {
    console.error(`[${scenario}] the server exited with ${code}`);
    process.exitCode = 1;
  }
  serverLog.end();
  rmSync(work, { recursive: true, force: true });
}
