// What the browser scripts share: checks, polling against a deadline, the page's texts,
// the camera's control buttons, a headless Chromium on the operator page with its page
// errors recorded, and screenshots.
//
//   const support = scenarioSupport({ scenario, url, screenshotDir });
//   await support.run({ viewportHeight: 1000 }, async (page) => { ... });
//
// run() prints "[SCENARIO] passed" or "[SCENARIO] FAILED: why" and sets the exit code.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const WAIT_MS = 90000;  // generous: a sanitized server is slow

const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync"];

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

const lastSeen = (value) => `last seen ${JSON.stringify(value)}`;

// Calls read() every pollMs until predicate holds of its value and returns that value;
// after waitMs it throws, naming `what` and, through describe, the last value read.
export async function waitFor(read, predicate, what, { pollMs = 50, waitMs = WAIT_MS, describe = lastSeen } = {}) {
  const deadline = Date.now() + waitMs;
  let value;
  while (Date.now() < deadline) {
    value = await read();
    if (predicate(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, pollMs));
  }
  throw new Error(`timed out waiting for ${what}; ${describe(value)}`);
}

// The text of an element ("" where it has none).
export const text = (page, selector) => page.textContent(selector).then((t) => t ?? "");

// waitFor on an element's text; with showSelector the timeout names the element and its
// text rather than the JSON of the text.
export function waitForText(page, selector, predicate, what, { showSelector = false, ...options } = {}) {
  const describe = showSelector ? (t) => `${selector} shows "${t}"` : lastSeen;
  return waitFor(() => text(page, selector), predicate, what, { describe, ...options });
}

// The helpers of one scenario, bound to its name (the log prefix), page URL, screenshot
// folder and way of waiting (pollMs, showSelector: see waitFor and waitForText).
// logCameraAnswers: whether clickCamera logs the answer it saw.
export function scenarioSupport({ scenario, url, screenshotDir, pollMs = 50, showSelector = false,
                                  logCameraAnswers = true }) {
  const log = (message) => console.log(`[${scenario}] ${message}`);
  const wait = (read, predicate, what) => waitFor(read, predicate, what, { pollMs });
  const waitText = (page, selector, predicate, what) =>
    waitForText(page, selector, predicate, what, { pollMs, showSelector });

  // Clicks a camera control button and checks that #control-result answers with one of
  // the expected texts. The last answer is cleared first so that the wait sees this one.
  async function clickCamera(page, selector, expected) {
    await page.evaluate(() => { document.getElementById("control-result").textContent = ""; });
    await page.click(selector);
    const result = await waitText(page, "#control-result", (t) => t.length > 0, `the answer to ${selector}`);
    check(expected.some((e) => result.includes(e)), `${selector} answered "${result}", expected one of ${expected}`);
    if (logCameraAnswers) log(`${selector}: ${result}`);
  }

  // Clicks a button and waits until the element with id resultId shows an answer that
  // settled() accepts; returns its text and whether the page marks it as an error.
  async function clickForResult(page, selector, resultId, settled = (t) => t.length > 0) {
    await page.evaluate((id) => { document.getElementById(id).textContent = ""; }, resultId);
    await page.click(selector);
    const result = await waitText(page, `#${resultId}`, settled, `the answer to ${selector}`);
    const bad = await page.evaluate((id) => document.getElementById(id).classList.contains("bad"), resultId);
    log(`${selector}: ${result}${bad ? " (shown as an error)" : ""}`);
    return { result, bad };
  }

  // Saves a picture of the page as SCREENSHOT_DIR/fileName and logs where.
  async function screenshot(page, fileName, { fullPage = true } = {}) {
    const path = join(screenshotDir, fileName);
    await page.screenshot({ path, fullPage });
    log(`screenshot ${path}`);
  }

  // Runs before() (if given), opens the page in a fresh headless Chromium with a viewport
  // of viewportWidth (1280) x viewportHeight, waits for the health check, runs steps(page) and then
  // requires that the page raised no errors. The browser and its profile folder are
  // removed in any case.
  // httpCredentials: what the browser answers an HTTP authentication prompt with.
  async function run({ viewportWidth = 1280, viewportHeight, before, httpCredentials }, steps) {
    const userDataDir = mkdtempSync(join(tmpdir(), "vistar-chromium-"));
    let context;
    try {
      if (before) await before();
      context = await chromium.launchPersistentContext(userDataDir, {
        executablePath: "/usr/bin/chromium",
        headless: true,
        viewport: { width: viewportWidth, height: viewportHeight },
        httpCredentials,
        args: CHROMIUM_ARGS,
      });
      const page = context.pages()[0] ?? await context.newPage();
      const pageErrors = [];
      page.on("pageerror", (error) => pageErrors.push(error.message));

      await page.goto(url, { waitUntil: "load", timeout: WAIT_MS });
      await waitText(page, "#health-text", (t) => t === "server healthy", "the health check");
      await steps(page);
      check(pageErrors.length === 0, `page errors: ${pageErrors.join("; ")}`);
      log("passed");
    } catch (error) {
      console.error(`[${scenario}] FAILED: ${error.message}`);
      process.exitCode = 1;
    } finally {
      if (context) await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    }
  }

  return { log, waitFor: wait, waitForText: waitText, clickCamera, clickForResult, screenshot, run };
}
