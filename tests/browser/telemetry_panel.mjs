// Drives the operator page's telemetry panel in headless Chromium.
//
//   node telemetry_panel.mjs URL SCENARIO SCREENSHOT_DIR MODE SERVER_PID
//
// MODE "enabled": the server samples telemetry every 0.5 s with the emulator camera,
// which is not yet connected: the panel waits for samples. Once connected, it lists every parameter the server reports; DeviceTemperature shows its
// value with its unit, and its plot gathers several samples and draws a line across
// the canvas, with a minimum below its maximum; DeviceModelName shows its text and no
// plot. Then the server (SERVER_PID) is stopped: the panel says the server is
// unreachable, keeps the values as stale, and the ages keep counting.
// MODE "disabled": the server runs with telemetry disabled; the panel says so.

import { check, scenarioSupport } from "./browser_support.mjs";

const [url, scenario, screenshotDir, mode, serverPid] = process.argv.slice(2);
if (!url || !scenario || !screenshotDir || !["enabled", "disabled"].includes(mode) || !(Number(serverPid) > 0)) {
  console.error("usage: node telemetry_panel.mjs URL SCENARIO SCREENSHOT_DIR enabled|disabled SERVER_PID");
  process.exit(2);
}

const { log, waitFor, screenshot, run } = scenarioSupport({ scenario, url, screenshotDir, pollMs: 100 });
const BACKGROUND = [0x0b, 0x0e, 0x14];  // the plot's background colour

async function serverTelemetry() {
  const reply = await fetch(new URL("/telemetry/current", url));
  check(reply.ok, `/telemetry/current answered HTTP ${reply.status}`);
  return reply.json();
}

// What the panel shows: its state line, whether the table shows and is marked stale,
// and per row its name, value, unit, age, range texts and plot (points and size).
const readPanel = (page) => page.evaluate(() => {
  const rows = [...document.querySelectorAll("#tel-rows tr")].map((tr) => {
    const canvas = tr.querySelector(".tel-plot canvas");
    return {
      name: tr.dataset.name,
      value: tr.querySelector(".tel-value").textContent,
      unit: tr.querySelector(".tel-unit").textContent,
      age: tr.querySelector(".tel-age").textContent,
      min: tr.querySelector(".tel-min")?.textContent ?? null,
      max: tr.querySelector(".tel-max")?.textContent ?? null,
      points: canvas ? Number(canvas.dataset.points) : null,
    };
  });
  const wrap = document.getElementById("tel-wrap"), note = document.getElementById("tel-note");
  return {
    state: document.getElementById("tel-state").textContent,
    note: note.hidden || note.offsetHeight === 0 ? null : note.textContent,
    noteClass: note.className,
    stateClass: document.getElementById("tel-state").className,
    tableShown: !wrap.hidden && wrap.offsetHeight > 0,
    stale: document.getElementById("tel-table").classList.contains("stale"),
    rows,
  };
});

const rowOf = (panel, name) => panel.rows.find((r) => r.name === name);
const AGE = /^(\d+) s ago$/;
const ageOf = (row) => (row && AGE.test(row.age) ? Number(AGE.exec(row.age)[1]) : NaN);
const rangeValue = (text, word) => (text && text.startsWith(word + " ") ? Number(text.slice(word.length + 1)) : NaN);

// The drawn pixels of a row's canvas (those not of the background colour): how many,
// which columns and rows they reach, and the canvas size.
const plotPixels = (page, name) => page.evaluate(([name, background]) => {
  const row = [...document.querySelectorAll("#tel-rows tr")].find((tr) => tr.dataset.name === name);
  const canvas = row && row.querySelector(".tel-plot canvas");
  if (!canvas) return null;
  const { width, height } = canvas;
  const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  let drawn = 0, left = width, right = -1, top = height, bottom = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const differs = Math.abs(data[i] - background[0]) + Math.abs(data[i + 1] - background[1]) +
                      Math.abs(data[i + 2] - background[2]) > 24;
      if (!differs) continue;
      drawn++;
      left = Math.min(left, x); right = Math.max(right, x);
      top = Math.min(top, y); bottom = Math.max(bottom, y);
    }
  }
  return { width, height, drawn, left, right, top, bottom };
}, [name, BACKGROUND]);

async function runEnabled(page) {
  const first = await serverTelemetry();
  check(first.enabled === true && first.sampling_period === 0.5,
        `the server reports enabled ${first.enabled}, period ${first.sampling_period}: not the set-up of this scenario`);

  // Before the camera connects there is nothing to show yet.
  if (Object.keys(first.parameters).length === 0) {
    const empty = await waitFor(() => readPanel(page), (p) => /No samples yet/.test(p.note), "the panel to wait for samples");
    check(!empty.tableShown && empty.rows.length === 0, `the panel shows rows without samples: ${JSON.stringify(empty.rows)}`);
    check(/every 0\.5 s/.test(empty.state), `the state line reads "${empty.state}" before the first samples`);
    log(`before connecting: "${empty.state}": "${empty.note}"`);
  }
  await page.click("#btn-connect");
  await waitFor(() => page.textContent("#status-connected"), (t) => t === "yes", "the status to show a connected camera");

  // DeviceTemperature with its unit, sampled several times and plotted.
  const filled = await waitFor(() => readPanel(page), (p) => {
    const t = rowOf(p, "DeviceTemperature");
    return t && t.points >= 4 && rangeValue(t.min, "min") < rangeValue(t.max, "max");
  }, "DeviceTemperature with four samples plotted and a range");
  const server = await serverTelemetry();
  const names = Object.keys(server.parameters);
  log(`server samples: ${names.join(", ")}`);
  check(JSON.stringify(filled.rows.map((r) => r.name)) === JSON.stringify(names),
        `the panel lists ${filled.rows.map((r) => r.name)}, the server ${names}`);
  check(/every 0\.5 s/.test(filled.state) && !/bad|off/.test(filled.stateClass),
        `the state line reads "${filled.state}" (${filled.stateClass})`);
  check(filled.tableShown && !filled.stale && filled.note === null,
        `the table is hidden or marked stale, or a note shows ("${filled.note}"), while the server answers`);

  const temperature = rowOf(filled, "DeviceTemperature");
  const serverTemperature = server.parameters.DeviceTemperature;
  check(serverTemperature.unit === "C" && temperature.unit === serverTemperature.unit,
        `DeviceTemperature shows unit "${temperature.unit}", the server "${serverTemperature.unit}"`);
  const shown = Number(temperature.value);
  const [min, max] = [rangeValue(temperature.min, "min"), rangeValue(temperature.max, "max")];
  check(Number.isFinite(shown) && min <= shown && shown <= max,
        `DeviceTemperature shows "${temperature.value}" outside its range ${min} .. ${max}`);
  // The emulator's temperature moves by a few hundredths of a degree per second: a value
  // another parameter's, or one never refreshed, lies far from the server's.
  check(Math.abs(shown - serverTemperature.value) < 1,
        `DeviceTemperature shows ${shown}, the server ${serverTemperature.value}`);
  check(AGE.test(temperature.age) && ageOf(temperature) < 10, `DeviceTemperature's age reads "${temperature.age}"`);
  log(`DeviceTemperature: ${temperature.value} ${temperature.unit}, ${temperature.age}, ` +
      `${temperature.points} points, ${temperature.min} / ${temperature.max}`);

  // The plot: a line across the canvas from the oldest sample to the newest, spanning
  // the window's minimum to maximum in height.
  const pixels = await plotPixels(page, "DeviceTemperature");
  log(`plot pixels: ${JSON.stringify(pixels)}`);
  check(pixels && pixels.drawn > 0, "the DeviceTemperature plot has no pixel apart from its background");
  check(pixels.left < pixels.width / 4 && pixels.right > (pixels.width * 3) / 4,
        `the plot's line reaches only columns ${pixels.left} to ${pixels.right} of ${pixels.width}`);
  check(pixels.bottom - pixels.top > pixels.height / 2,
        `the plot's line spans only rows ${pixels.top} to ${pixels.bottom} of ${pixels.height}`);

  // Every other row shows the server's value and unit; only numbers get a plot.
  for (const name of names) {
    const row = rowOf(filled, name), entry = server.parameters[name];
    check(row.unit === entry.unit, `${name} shows unit "${row.unit}", the server "${entry.unit}"`);
    check(AGE.test(row.age), `${name}'s age reads "${row.age}"`);
    check((row.points !== null) === (typeof entry.value === "number"),
          `${name} (${JSON.stringify(entry.value)}) ${row.points === null ? "has no" : "has a"} plot`);
    if (name !== "DeviceTemperature" && typeof entry.value === "number" && entry.type === "Int32") {
      check(row.value === String(entry.value), `${name} shows "${row.value}", the server ${entry.value}`);
    }
  }
  const model = rowOf(filled, "DeviceModelName");
  const serverModel = server.parameters.DeviceModelName;
  check(serverModel && serverModel.type === "String" && typeof serverModel.value === "string" && serverModel.value.length > 0,
        `the server's DeviceModelName is ${JSON.stringify(serverModel)}`);
  check(model && model.value === serverModel.value && model.points === null && model.min === null,
        `DeviceModelName shows ${JSON.stringify(model)}, the server "${serverModel.value}"`);
  log(`DeviceModelName: "${model.value}"`);

  // Start acquisition so that the picture shows the live view next to the panel.
  await page.click("#btn-start");
  await waitFor(() => page.textContent("#frame-id"), (t) => /^\d+$/.test(t ?? ""), "a live frame");
  await screenshot(page, "telemetry_panel.png");

  // The server goes away: the panel says so, keeps the values, and the ages go on.
  process.kill(Number(serverPid), "SIGTERM");
  const gone = await waitFor(() => readPanel(page), (p) => /unreachable/.test(p.state) && p.stale,
                             "the panel to show the server unreachable");
  check(/bad/.test(gone.stateClass), `the unreachable state is not shown as an error: ${gone.stateClass}`);
  check(/stale/.test(gone.state), `the state line does not say the values are stale: "${gone.state}"`);
  check(gone.tableShown && gone.note === null, `the values are hidden when the server is lost (note ${JSON.stringify(gone.note)})`);
  const kept = rowOf(gone, "DeviceTemperature");
  check(kept && kept.points >= 4 && Number.isFinite(Number(kept.value)),
        `the stale panel lost DeviceTemperature: ${JSON.stringify(kept)}`);
  const before = await waitFor(() => readPanel(page), (p) => ageOf(rowOf(p, "DeviceTemperature")) >= 3,
                               "DeviceTemperature's age to reach 3 s");
  const after = await waitFor(() => readPanel(page),
                              (p) => ageOf(rowOf(p, "DeviceTemperature")) > ageOf(rowOf(before, "DeviceTemperature")),
                              "DeviceTemperature's age to count on");
  log(`unreachable: "${gone.state}"; age ${rowOf(before, "DeviceTemperature").age} → ${rowOf(after, "DeviceTemperature").age}`);
  check(rowOf(after, "DeviceTemperature").value === kept.value, "the stale value changed without a server");
  await screenshot(page, "telemetry_panel_unreachable.png");
}

async function runDisabled(page) {
  const server = await serverTelemetry();
  check(server.enabled === false && Object.keys(server.parameters).length === 0,
        `the server reports ${JSON.stringify(server)}: not the set-up of this scenario`);
  const panel = await waitFor(() => readPanel(page), (p) => /disabled/.test(p.state), "the panel to say disabled");
  check(!panel.tableShown && panel.rows.length === 0, `the disabled panel shows rows: ${JSON.stringify(panel.rows)}`);
  check(/off/.test(panel.stateClass), `the disabled state is not highlighted: ${panel.stateClass}`);
  check(/disabled/.test(panel.note) && /off/.test(panel.noteClass),
        `the disabled panel's note reads ${JSON.stringify(panel.note)} (${panel.noteClass})`);
  log(`disabled: "${panel.state}": "${panel.note}"`);
  await screenshot(page, "telemetry_panel_disabled.png");
}

await run({ viewportHeight: 1000 }, async (page) => {
  if (mode === "enabled") await runEnabled(page);
  else await runDisabled(page);
});
