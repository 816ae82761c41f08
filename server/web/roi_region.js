// ---- Region of interest arithmetic ---------------------------------------------------
// A rectangle drawn on the frame shown is in pixels of the current region, so the
// sensor's region is the rectangle moved by the current offsets, rounded to the
// camera's increments and kept inside the sensor. No page access here: the functions
// take /params entries ({ value, min, max, increment }).

const numberOr = (value, fallback) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

// One axis: the offset and size covering [start, end) of the sensor's (binned) pixels,
// with the offset rounded down and the size to the nearest increment, both within
// their limits and the sensor's extent (the size's maximum counts from the current offset).
export function axisRegion(start, end, offsetEntry, sizeEntry) {
  const offsetStep = Math.max(1, numberOr(offsetEntry.increment, 1));
  const sizeStep = Math.max(1, numberOr(sizeEntry.increment, 1));
  const offsetMin = numberOr(offsetEntry.min, 0);
  const sizeMin = Math.max(sizeStep, numberOr(sizeEntry.min, 1));
  const extent = numberOr(sizeEntry.max, sizeEntry.value) + offsetEntry.value;
  const smallest = Math.ceil(sizeMin / sizeStep) * sizeStep;
  const alignOffset = (v) => offsetMin + Math.floor((v - offsetMin) / offsetStep) * offsetStep;
  // Far enough from the sensor's edge for the smallest region.
  const offset = Math.max(offsetMin, Math.min(alignOffset(start), alignOffset(extent - smallest)));
  const largest = Math.floor((extent - offset) / sizeStep) * sizeStep;
  const size = Math.max(smallest, Math.min(Math.round((end - offset) / sizeStep) * sizeStep, largest));
  return { offset, size };
}

// The sensor region of a rectangle drawn on the current frame, or throws with a reason.
export function sensorRegion(rect, params) {
  const need = ["Width", "Height", "OffsetX", "OffsetY"];
  const missing = need.filter((n) => !params || !params[n] || typeof params[n].value !== "number");
  if (missing.length) throw new Error("The camera does not offer " + missing.join(", "));
  if (!(rect.width >= 1 && rect.height >= 1)) throw new Error("The rectangle is empty");
  const x = axisRegion(params.OffsetX.value + rect.x, params.OffsetX.value + rect.x + rect.width, params.OffsetX, params.Width);
  const y = axisRegion(params.OffsetY.value + rect.y, params.OffsetY.value + rect.y + rect.height, params.OffsetY, params.Height);
  return { OffsetX: x.offset, Width: x.size, OffsetY: y.offset, Height: y.size };
}

// The writes that take the camera from `params` to `region` with every step inside the
// sensor: on each axis a shrinking size goes before the offset, a growing one after it.
// Values the camera has already are left alone.
export function regionWrites(region, params) {
  const writes = [];
  for (const [offsetName, sizeName] of [["OffsetX", "Width"], ["OffsetY", "Height"]]) {
    const axis = region[sizeName] <= params[sizeName].value ? [sizeName, offsetName] : [offsetName, sizeName];
    for (const name of axis) if (region[name] !== params[name].value) writes.push([name, region[name]]);
  }
  return writes;
}
