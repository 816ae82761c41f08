// The console's region-of-interest arithmetic (server/web/roi_region.js) under Node: a
// rectangle drawn on the frame becomes the sensor's region (moved by the offsets,
// rounded to the increments, kept inside the sensor), and the writes that set it keep
// every intermediate region inside the sensor.
//
//   node page_roi_region.mjs

import { readFileSync } from "node:fs";

// The page's folder has no package.json that makes its .js files modules for Node, so
// the module is loaded from its text.
const source = readFileSync(new URL("../../server/web/roi_region.js", import.meta.url), "utf8");
const { axisRegion, regionWrites, sensorRegion } =
  await import("data:text/javascript;base64," + Buffer.from(source).toString("base64"));

let failures = 0;
function expectEqual(got, want, what) {
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    console.error(`FAILED ${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
    failures += 1;
  }
}

// /params entries of one axis: the offset and the size, the size's maximum counting
// from the current offset as the camera reports it.
const axis = ({ offset, size, extent, offsetStep = 1, sizeStep = 1, sizeMin = 1 }) => ({
  offset: { value: offset, min: 0, max: extent - size, increment: offsetStep },
  size: { value: size, min: sizeMin, max: extent - offset, increment: sizeStep },
});

// [what, axis set-up, drawn start and length on the frame, expected { offset, size }]
const AXIS_CASES = [
  ["increments of 1: moved by the offset", { offset: 512, size: 1024, extent: 2048 }, [272, 143], { offset: 784, size: 143 }],
  ["offset rounded down, size to the nearest step",
   { offset: 100, size: 800, extent: 2048, offsetStep: 4, sizeStep: 8, sizeMin: 16 }, [3, 50], { offset: 100, size: 56 }],
  ["size rounded up to the nearest step", { offset: 0, size: 2048, extent: 2048, offsetStep: 2, sizeStep: 16 }, [10, 90],
   { offset: 10, size: 96 }],
  ["smaller than the smallest region: the smallest", { offset: 0, size: 2048, extent: 2048, sizeStep: 8, sizeMin: 64 },
   [100, 3], { offset: 100, size: 64 }],
  ["at the sensor's far edge: moved back for the smallest region",
   { offset: 0, size: 2048, extent: 2048, offsetStep: 4, sizeStep: 16, sizeMin: 64 }, [2040, 8], { offset: 1984, size: 64 }],
  ["reaching past the sensor: cut at its edge", { offset: 1000, size: 1048, extent: 2048, sizeStep: 4 }, [1000, 60],
   { offset: 2000, size: 48 }],
  ["no increments in the metadata: whole pixels", { offset: 0, size: 640, extent: 640 }, [10.4, 20], { offset: 10, size: 20 }],
];
for (const [what, setUp, [start, length], want] of AXIS_CASES) {
  const { offset, size } = axis(setUp);
  if (setUp.offsetStep === undefined) delete offset.increment;
  expectEqual(axisRegion(offset.value + start, offset.value + start + length, offset, size), want, what);
}

// Whole regions: both axes, and the writes in a safe order.
const params = (x, y, width, height, sensor = 2048) => {
  const h = axis({ offset: x, size: width, extent: sensor }), v = axis({ offset: y, size: height, extent: sensor });
  return { OffsetX: h.offset, Width: h.size, OffsetY: v.offset, Height: v.size };
};
const REGION_CASES = [
  ["shrink and move right", params(0, 0, 2048, 2048), { x: 1000, y: 500, width: 512, height: 300 },
   { OffsetX: 1000, Width: 512, OffsetY: 500, Height: 300 }, [["Width", 512], ["OffsetX", 1000], ["Height", 300], ["OffsetY", 500]]],
  ["inside a region: its offsets added", params(512, 256, 1024, 768), { x: 272, y: 168, width: 143, height: 130 },
   { OffsetX: 784, Width: 143, OffsetY: 424, Height: 130 }, [["Width", 143], ["OffsetX", 784], ["Height", 130], ["OffsetY", 424]]],
  ["same offset, same height: only the width", params(100, 100, 400, 400), { x: 0, y: 0, width: 200, height: 400 },
   { OffsetX: 100, Width: 200, OffsetY: 100, Height: 400 }, [["Width", 200]]],
];
for (const [what, current, rect, wantRegion, wantWrites] of REGION_CASES) {
  const region = sensorRegion(rect, current);
  expectEqual(region, wantRegion, `${what}: region`);
  expectEqual(regionWrites(region, current), wantWrites, `${what}: writes`);
}

// Growing and moving left or right from every corner: each write keeps the region on
// the sensor, and the writes end at the target.
const SENSOR = 2048;
const REGIONS = [[0, 512], [1536, 512], [0, 2048], [1000, 48], [24, 1000]];
for (const [x, width] of REGIONS) {
  for (const [tx, twidth] of REGIONS) {
    const state = { OffsetX: { value: x }, Width: { value: width }, OffsetY: { value: 0 }, Height: { value: 10 } };
    const target = { OffsetX: tx, Width: twidth, OffsetY: 0, Height: 10 };
    for (const [name, value] of regionWrites(target, state)) {
      state[name].value = value;
      if (state.OffsetX.value + state.Width.value > SENSOR) {
        console.error(`FAILED ${x}+${width} → ${tx}+${twidth}: after ${name} = ${value} the region ends at ` +
                      `${state.OffsetX.value + state.Width.value}, past the sensor's ${SENSOR}`);
        failures += 1;
      }
    }
    expectEqual([state.OffsetX.value, state.Width.value], [tx, twidth], `${x}+${width} → ${tx}+${twidth}: final region`);
  }
}

// Refusals, with their reasons.
const REFUSALS = [
  ["an empty rectangle", { x: 5, y: 5, width: 0, height: 10 }, params(0, 0, 100, 100), /empty/],
  ["a camera without offsets", { x: 5, y: 5, width: 10, height: 10 }, { Width: { value: 100 }, Height: { value: 100 } },
   /does not offer OffsetX, OffsetY/],
];
for (const [what, rect, current, reason] of REFUSALS) {
  let message = null;
  try { sensorRegion(rect, current); } catch (e) { message = e.message; }
  if (message === null || !reason.test(message)) {
    console.error(`FAILED ${what}: ${message === null ? "accepted" : `refused with "${message}"`}`);
    failures += 1;
  }
}

if (failures) {
  console.error(`page_roi_region: ${failures} failure(s)`);
  process.exit(1);
}
console.log("page_roi_region: all cases passed");
