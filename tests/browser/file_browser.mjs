// Drives the operator page's file browser in headless Chromium: a 5-frame cube with its
// timestamp table, recorded from the page, appears in the listing; a folder is created
// and the cube moved into it; inside that folder the cube opens with its HDUs, its
// preview steps to plane 3 (the picture the server makes of plane 3 with percentile
// levels, then with min/max levels), its header cards and TIMESTAMPS table show, and the
// open file fits its panel on a laptop and on a 1920-wide screen; then it is deleted
// after a confirmation. A folder outside
// the recording directory is refused and stays untouched.
//
//   node file_browser.mjs URL SCENARIO SCREENSHOT_DIR RECORDING_DIR OUTSIDE_DIR
//
// The server must run with 512 x 512 frames and an empty recording directory.

import { existsSync, readdirSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { check, scenarioSupport, text } from "./browser_support.mjs";

const [url, scenario, screenshotDir, recordingDir, outsideDir] = process.argv.slice(2);
if (!url || !scenario || !screenshotDir || !recordingDir || !outsideDir) {
  console.error("usage: node file_browser.mjs URL SCENARIO SCREENSHOT_DIR RECORDING_DIR OUTSIDE_DIR");
  process.exit(2);
}

const FRAME_SIDE = 512;
const { log, waitFor, waitForText, clickCamera, clickForResult, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir, logCameraAnswers: false });

// The rows of the listing as the page shows them.
const listedRows = (page) => page.$$eval("#files-rows tr", (rows) => rows.map((row) => ({
  path: row.dataset.path,
  name: row.querySelector("button.entry").textContent,
  type: row.querySelector("td.type").textContent,
  planes: row.querySelector("td.planes").textContent,
  size: row.querySelector("td.size").textContent,
  last: row.querySelector(".badge") !== null,
})));

// Clicks a button and waits for a new text in #files-result.
const clickForFilesResult = (page, selector) => clickForResult(page, selector, "files-result");

// The note of an empty folder, once the page shows it.
const waitForEmptyFolder = (page, what) => waitFor(
  () => page.evaluate(() => { const n = document.getElementById("files-note"); return n.hidden ? "" : n.textContent; }),
  (t) => t === "No folders or FITS files here.", what);

const previewState = (page) => page.evaluate(() => {
  const image = document.getElementById("preview-image");
  return { frame: image.dataset.frame, hdu: image.dataset.hdu, src: image.getAttribute("src") ?? "",
           width: image.naturalWidth, hidden: image.hidden, info: document.getElementById("preview-info").textContent };
});

await run({
  viewportHeight: 1400,
  before: () => check(readdirSync(recordingDir).length === 0, "the recording directory is not empty"),
}, async (page) => {
  await waitForEmptyFolder(page, "the empty listing");
  check(await page.isDisabled("#files-up"), "Up is enabled in the recording directory itself");
  check(await page.isDisabled("#files-move") && await page.isDisabled("#files-delete-selected"),
        "Move and Delete are enabled without a selection");

  // A 5-frame cube with its table, recorded from the page, shows up when it is complete.
  await clickCamera(page, "#btn-connect", ["Connected successfully", "Already connected"]);
  await clickCamera(page, "#btn-start", ["Acquisition started"]);
  await page.selectOption("#rec-format", "cube-table");
  await page.fill("#rec-file-id", "sky");
  await page.fill("#rec-frames", "5");
  await page.fill("#rec-period", "0");
  await page.fill("#rec-max-size", "0");
  await page.selectOption("#rec-trigger", "immediate");
  await page.click("#rec-start");
  const rows = await waitFor(() => listedRows(page), (r) => r.length === 1, "the cube in the listing");
  const cube = rows[0];
  log(`listed: ${JSON.stringify(cube)}`);
  const onDisk = readdirSync(recordingDir).filter((name) => name.endsWith(".fits"));
  check(onDisk.length === 1 && cube.name === onDisk[0], `the listing shows ${cube.name}, the folder holds ${onDisk}`);
  check(cube.type === "cube + timestamps" && cube.planes === "5", `the cube is listed as ${cube.type} with ${cube.planes} planes`);
  const bytes = statSync(join(recordingDir, cube.name)).size;
  check(cube.size === `${(bytes / 1048576).toFixed(2)} MB`, `the size shows ${cube.size} for ${bytes} bytes`);
  check(cube.last, "the cube is not marked as a file of the last session");
  await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);

  // A new folder, then the cube moved into it.
  await page.fill("#files-new-folder", "sorted");
  const made = await clickForFilesResult(page, "#files-mkdir");
  check(!made.bad && existsSync(join(recordingDir, "sorted")), `creating the folder showed "${made.result}"`);
  await waitFor(() => listedRows(page), (r) => r.length === 2 && r[0].type === "folder" && r[0].name === "sorted",
                "the folder first in the listing");
  await page.check(`#files-rows tr[data-path="${cube.path}"] input[type=checkbox]`);
  check(await page.isEnabled("#files-move"), "Move stays disabled with a file selected");
  await page.fill("#files-move-dest", "sorted");
  const moved = await clickForFilesResult(page, "#files-move");
  check(!moved.bad && moved.result.startsWith("Moved 1 entry"), `the move showed "${moved.result}"`);
  check(existsSync(join(recordingDir, "sorted", cube.name)) && !existsSync(join(recordingDir, cube.name)),
        "the cube is not in the folder on disk");

  // Into the folder: the crumbs show the way back.
  await page.click('#files-rows tr.folder button.entry');
  const inside = await waitFor(() => listedRows(page), (r) => r.length === 1 && r[0].name === cube.name, "the folder's listing");
  const crumbs = await page.$$eval("#files-crumbs button", (b) => b.map((x) => x.textContent));
  check(crumbs.length === 2 && crumbs[1] === "sorted", `the crumbs show ${crumbs}`);
  check(await page.isEnabled("#files-up"), "Up is disabled inside a folder");

  // The cube opens: its HDUs and the preview of plane 0.
  await page.click(`#files-rows tr[data-path="${inside[0].path}"] button.entry`);
  await waitFor(() => page.$$eval("#detail-hdu-rows tr", (r) => r.length), (n) => n === 2, "the two HDUs");
  const hdus = await page.$$eval("#detail-hdu-rows tr", (r) => r.map((row) => [...row.cells].map((c) => c.textContent)));
  log(`HDUs: ${JSON.stringify(hdus)}`);
  check(JSON.stringify(hdus[0]) === JSON.stringify(["1", "image", "", "3", "512 × 512 × 5", "16"]), `HDU 1 shows ${hdus[0]}`);
  check(hdus[1][1] === "bintable" && hdus[1][2] === "TIMESTAMPS", `HDU 2 shows ${hdus[1]}`);
  const first = await waitFor(() => previewState(page), (p) => p.frame === "0" && p.width === FRAME_SIDE && !p.hidden,
                              "the preview of plane 0");
  check(await page.isDisabled("#preview-prev"), "the previous-plane button is enabled at plane 0");

  // Step to plane 3 with the next-plane button.
  for (let i = 0; i < 3; i++) await page.click("#preview-next");
  const third = await waitFor(() => previewState(page), (p) => p.frame === "3" && p.width === FRAME_SIDE,
                              "the preview of plane 3");
  check(third.info.startsWith("plane 3 of 0–4"), `the preview says "${third.info}"`);
  check(await page.inputValue("#preview-plane") === "3", "the slider does not stand at plane 3");
  check(third.src !== first.src, "plane 3 shows the same picture as plane 0");
  const serverPicture = (stretch) => page.evaluate(async ({ file, stretch }) => {
    const reply = await fetch("/recording/image", { method: "POST", body: JSON.stringify({ hdu: 1, frame: 3, file, stretch }) });
    return (await reply.json()).image;
  }, { file: inside[0].path, stretch });
  check(await page.inputValue("#preview-levels") === "percentile", "the preview's levels do not start as percentiles");
  check(third.src === "data:image/jpeg;base64," + await serverPicture("percentile"),
        "the page does not show the server's percentile picture of plane 3");
  log(`preview: ${third.info}`);
  await screenshot(page, "file_browser_percentile.png", { fullPage: false });
  // Min/max levels: the server's min/max picture of the same plane.
  await page.selectOption("#preview-levels", "minmax");
  const minmax = await serverPicture("minmax");
  await waitFor(() => previewState(page), (p) => p.frame === "3" && p.src === "data:image/jpeg;base64," + minmax,
                "the min/max picture of plane 3");
  await page.selectOption("#preview-levels", "percentile");

  // Header cards and the TIMESTAMPS table.
  await page.click("#detail-header summary");
  const cards = await waitForText(page, "#header-cards", (t) => t.includes("NAXIS3  ="), "the header cards");
  check(/NAXIS3  =\s+5 /.test(cards) && cards.includes("EXTNAME = 'TIMESTAMPS'") && cards.includes("── HDU 2 ──"),
        "the header cards lack NAXIS3 = 5 or the table's EXTNAME");
  await page.click("#detail-timestamps summary");
  await waitForText(page, "#timestamps-note", (t) => t === "5 rows", "the timestamp rows");
  const columns = await page.$$eval("#timestamps-head th", (c) => c.map((x) => x.textContent));
  check(columns.join() === "FRAME_ID,CAMERA_TS,DATE_OBS,MJD_OBS,UNIX_TIME,EXPTIME", `the columns are ${columns}`);
  const ids = await page.$$eval("#timestamps-rows tr", (r) => r.map((row) => Number(row.cells[0].textContent)));
  check(ids.length === 5 && ids.every((id, i) => i === 0 || id === ids[i - 1] + 1), `the frame ids are ${ids}`);
  // Camera timestamps (ns) are shown digit for digit, beyond what a JavaScript number holds.
  const shownTimestamp = await page.$eval("#timestamps-rows tr", (row) => row.cells[1].textContent);
  const answerText = await page.evaluate(async (file) => {
    const reply = await fetch("/recording/timestamps", { method: "POST", body: JSON.stringify({ file }) });
    return reply.text();
  }, inside[0].path);
  const sentTimestamp = /"rows":\[\[\d+,(-?\d+),/.exec(answerText)?.[1];
  check(shownTimestamp === sentTimestamp, `the first camera timestamp shows ${shownTimestamp}, the server sent ${sentTimestamp}`);
  await screenshot(page, "file_browser_cube.png");

  // The open file fits its panel, the Close button included, on a laptop and a large screen.
  for (const width of [1366, 1920]) {
    await page.setViewportSize({ width, height: 1400 });
    const fit = await waitFor(() => page.evaluate(() => {
      const panel = document.getElementById("files").getBoundingClientRect();
      const detail = document.getElementById("file-detail");
      const close = document.getElementById("detail-close").getBoundingClientRect();
      return { panelRight: panel.right, detailRight: detail.getBoundingClientRect().right,
               closeRight: close.right, overflow: detail.scrollWidth - detail.clientWidth };
    }), (f) => f.detailRight <= f.panelRight && f.closeRight <= f.detailRight && f.overflow <= 0,
    `the open file to fit its panel ${width} pixels wide`);
    log(`${width} wide: the file detail ends at ${fit.detailRight}, its panel at ${fit.panelRight}, Close at ${fit.closeRight}`);
    await screenshot(page, `file_browser_detail_${width}.png`);
  }
  await page.setViewportSize({ width: 1280, height: 1400 });

  // Delete, after a confirmation; Cancel first keeps the file.
  await page.click("#detail-delete");
  await waitFor(() => page.isVisible("#files-confirm"), (v) => v, "the confirmation");
  const question = await text(page, "#files-confirm-text");
  check(question.startsWith(`Delete ${cube.name}?`), `the confirmation asks "${question}"`);
  await page.click("#files-confirm-no");
  check(!(await page.isVisible("#files-confirm")) && existsSync(join(recordingDir, "sorted", cube.name)),
        "Cancel did not keep the file");
  await page.click("#detail-delete");
  await page.click("#files-confirm-yes");
  await waitForEmptyFolder(page, "the empty folder after the delete");
  check(!existsSync(join(recordingDir, "sorted", cube.name)), "the cube is still on disk");
  check(await page.isHidden("#file-detail"), "the deleted file stays open");

  // Back up; a folder outside the recording directory is refused.
  await page.click("#files-up");
  await waitFor(() => listedRows(page), (r) => r.length === 1 && r[0].name === "sorted", "the recording directory again");
  await page.fill("#files-new-folder", "../" + basename(outsideDir) + "/made");
  const refused = await clickForFilesResult(page, "#files-mkdir");
  check(refused.bad && refused.result.endsWith("Directory is outside recording directory"),
        `a folder outside showed "${refused.result}"`);
  check(readdirSync(outsideDir).length === 0, "a folder was made outside the recording directory");
  await screenshot(page, "file_browser_listing.png");
});
