// ---- Sparklines ---------------------------------------------------------------------
// A small line plot of timed values on a canvas: time across (from `now - spanMs` to
// `now`), value up from 0 (or the lowest value when it is negative) to the highest
// value; a null or non-finite value breaks the line. The canvas is drawn at its shown
// size times the device pixel ratio.

const colour = getComputedStyle(document.documentElement).getPropertyValue("--accent").trim() || "#d4b35a";

// points: [{ t (ms), v }] in time order.
export function drawSparkline(canvas, points, now, spanMs) {
  const dpr = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const height = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, width, height);
  let low = 0, high = -Infinity;
  for (const p of points) {
    if (!Number.isFinite(p.v)) continue;
    low = Math.min(low, p.v);
    high = Math.max(high, p.v);
  }
  if (!Number.isFinite(high)) return 0;
  if (high <= low) high = low + 1;
  const pad = 2 * dpr;
  const x = (t) => ((t - (now - spanMs)) / spanMs) * (width - 1);
  const y = (v) => height - pad - ((v - low) / (high - low)) * (height - 2 * pad);
  context.strokeStyle = colour;
  context.lineWidth = Math.max(1, 1.5 * dpr);
  context.beginPath();
  let drawing = false, drawn = 0;
  for (const p of points) {
    if (!Number.isFinite(p.v) || p.t < now - spanMs) { drawing = false; continue; }
    if (drawing) context.lineTo(x(p.t), y(p.v));
    else context.moveTo(x(p.t), y(p.v));
    // A lone point still shows, as a short flat stroke.
    if (!drawing) context.lineTo(x(p.t) + dpr, y(p.v));
    drawing = true;
    drawn += 1;
  }
  context.stroke();
  return drawn;
}
