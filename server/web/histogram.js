// The live view's histogram (counts on a logarithmic scale between the frame's minimum
// and maximum) with the black and white levels as two handles the operator drags.
// The handles' values are on the canvas as data-black and data-white, the axis as
// data-lo and data-hi.

const HANDLE_REACH = 10;  // CSS pixels around a level line that grab it

export class LevelsHistogram {
  constructor(canvas, onLevels) {
    this.canvas = canvas;
    this.context = canvas.getContext("2d");
    this.onLevels = onLevels;  // (black, white) while a handle moves
    this.counts = null;
    this.lo = 0;
    this.hi = 1;
    this.black = 0;
    this.white = 1;
    this.dragging = null;      // "black" or "white"
    this.pending = null;       // data that arrived while a handle was held
    new ResizeObserver(() => this.draw()).observe(canvas);
    this.listen();
  }

  // New counts, axis and levels. While a handle is held the axis and the operator's
  // levels stay; the newest data is shown on release.
  show(histogram, levels) {
    if (this.dragging) {
      this.pending = { histogram, levels };
      return;
    }
    this.pending = null;
    this.counts = histogram.counts;
    this.lo = histogram.lo;
    this.hi = histogram.hi;
    this.black = levels.black;
    this.white = levels.white;
    this.draw();
  }

  xOf(value) {
    return ((value - this.lo) / (this.hi - this.lo)) * this.canvas.width;
  }

  valueAt(clientX) {
    const box = this.canvas.getBoundingClientRect();
    const fraction = Math.max(0, Math.min(1, (clientX - box.left) / box.width));
    return this.lo + fraction * (this.hi - this.lo);
  }

  draw() {
    const canvas = this.canvas, context = this.context, dpr = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * dpr)), height = Math.max(1, Math.round(canvas.clientHeight * dpr));
    if (canvas.width !== width || canvas.height !== height) { canvas.width = width; canvas.height = height; }
    context.fillStyle = "#0b0e14";
    context.fillRect(0, 0, width, height);
    canvas.dataset.lo = this.lo;
    canvas.dataset.hi = this.hi;
    canvas.dataset.black = this.black;
    canvas.dataset.white = this.white;
    if (!this.counts) return;
    const peak = Math.log1p(this.counts.reduce((a, b) => Math.max(a, b), 0)) || 1;
    const barWidth = width / this.counts.length;
    context.fillStyle = "#8a93a6";
    this.counts.forEach((count, i) => {
      if (count === 0) return;
      const barHeight = (Math.log1p(count) / peak) * (height - 2);
      context.fillRect(i * barWidth, height - barHeight, Math.max(1, barWidth), barHeight);
    });
    // Values outside the levels are shaded; the level lines carry a handle.
    const xBlack = this.xOf(this.black), xWhite = this.xOf(this.white);
    context.fillStyle = "rgba(0, 0, 0, 0.45)";
    if (xBlack > 0) context.fillRect(0, 0, Math.min(width, xBlack), height);
    if (xWhite < width) context.fillRect(Math.max(0, xWhite), 0, width - Math.max(0, xWhite), height);
    this.drawHandle(xBlack, "#5b8def", dpr);
    this.drawHandle(xWhite, "#f2f2f2", dpr);
  }

  drawHandle(x, colour, dpr) {
    const { context } = this, height = this.canvas.height;
    const at = Math.max(dpr, Math.min(this.canvas.width - dpr, x));
    context.fillStyle = colour;
    context.fillRect(at - dpr, 0, 2 * dpr, height);
    context.beginPath();
    context.moveTo(at - 5 * dpr, 0);
    context.lineTo(at + 5 * dpr, 0);
    context.lineTo(at, 8 * dpr);
    context.closePath();
    context.fill();
  }

  // The handle nearest to the pointer, if within reach.
  handleAt(clientX) {
    const box = this.canvas.getBoundingClientRect();
    const x = clientX - box.left;
    const scale = box.width / this.canvas.width;
    const dBlack = Math.abs(this.xOf(this.black) * scale - x), dWhite = Math.abs(this.xOf(this.white) * scale - x);
    if (Math.min(dBlack, dWhite) > HANDLE_REACH) return null;
    return dBlack < dWhite ? "black" : "white";
  }

  // Moves the held handle, keeping black below white.
  moveHandle(clientX) {
    const value = this.valueAt(clientX);
    const gap = (this.hi - this.lo) / 1000;
    if (this.dragging === "black") this.black = Math.min(value, this.white - gap);
    else this.white = Math.max(value, this.black + gap);
    this.draw();
    this.onLevels(this.black, this.white);
  }

  listen() {
    const canvas = this.canvas;
    canvas.addEventListener("pointerdown", (event) => {
      if (!this.counts || event.button !== 0) return;
      this.dragging = this.handleAt(event.clientX);
      if (!this.dragging) return;
      canvas.setPointerCapture(event.pointerId);
      this.moveHandle(event.clientX);
    });
    canvas.addEventListener("pointermove", (event) => {
      if (this.dragging) this.moveHandle(event.clientX);
      else canvas.style.cursor = this.counts && this.handleAt(event.clientX) ? "ew-resize" : "";
    });
    const release = () => {
      if (!this.dragging) return;
      this.dragging = null;
      if (this.pending) this.show(this.pending.histogram, this.pending.levels);
    };
    canvas.addEventListener("pointerup", release);
    canvas.addEventListener("pointercancel", release);
  }
}
