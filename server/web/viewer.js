// The live image on its canvas: fitted to the panel, zoomed (wheel around the cursor,
// buttons, fit, 1:1) and panned by dragging; pixels stay crisp when enlarged. It maps
// the pointer to image pixels (for the readout) and draws ROI rectangles on request.
//
// Coordinates: "screen" are the canvas's CSS pixels, "device" its backing pixels, and
// "image" the pixels of the bitmap shown (the preview); the scale is device pixels per
// image pixel.

const MIN_SCALE = 1 / 64, MAX_SCALE = 64;
const BACKGROUND = "#0b0e14";

export class Viewer {
  constructor(canvas, { onView, onHover, onRoi }) {
    this.canvas = canvas;
    this.context = canvas.getContext("2d");
    this.bitmap = null;
    this.scale = 1;
    this.offsetX = 0;      // device position of the image's top-left corner
    this.offsetY = 0;
    this.fitted = true;    // follow the panel's size until the operator zooms or pans
    this.onView = onView;  // (scale) after every change of the view
    this.onHover = onHover;  // (imageX, imageY) under the pointer, or null; and the pointer's page position
    this.onRoi = onRoi;    // ({x0, y0, x1, y1} in image coordinates) or null when cancelled
    this.drag = null;      // { kind: "pan"|"roi", ... } while a button is held
    this.roiMode = false;
    this.pointer = null;   // last pointer position (screen), for the readout
    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
    this.listen();
    this.resize();
  }

  get dpr() { return window.devicePixelRatio || 1; }

  // Replaces the image; a new size fits the view again.
  setImage(bitmap) {
    const resized = !this.bitmap || this.bitmap.width !== bitmap.width || this.bitmap.height !== bitmap.height;
    if (this.bitmap) this.bitmap.close();
    this.bitmap = bitmap;
    if (resized) this.fitted = true;
    if (this.fitted) this.fitView();
    this.draw();
    this.hover();
  }

  resize() {
    const box = this.canvas.parentElement.getBoundingClientRect();
    const width = Math.max(1, Math.round(box.width * this.dpr)), height = Math.max(1, Math.round(box.height * this.dpr));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      // Keep the image point at the centre where it was.
      const centre = this.toImage(this.canvas.width / 2, this.canvas.height / 2);
      this.canvas.width = width;
      this.canvas.height = height;
      if (this.fitted) this.fitView();
      else this.place(centre.x, centre.y, width / 2, height / 2);
      this.draw();
    }
  }

  fitScale() {
    if (!this.bitmap) return 1;
    return Math.min(this.canvas.width / this.bitmap.width, this.canvas.height / this.bitmap.height);
  }

  fitView() {
    this.fitted = true;
    this.setScale(this.fitScale());
    this.centre();
  }

  centre() {
    if (!this.bitmap) return;
    this.offsetX = (this.canvas.width - this.bitmap.width * this.scale) / 2;
    this.offsetY = (this.canvas.height - this.bitmap.height * this.scale) / 2;
  }

  setScale(scale) {
    this.scale = Math.max(MIN_SCALE, Math.min(MAX_SCALE, scale));
  }

  // Puts image point (x, y) at device point (dx, dy).
  place(x, y, dx, dy) {
    this.offsetX = dx - x * this.scale;
    this.offsetY = dy - y * this.scale;
  }

  toImage(dx, dy) {
    return { x: (dx - this.offsetX) / this.scale, y: (dy - this.offsetY) / this.scale };
  }

  toDevice(screenX, screenY) {
    const box = this.canvas.getBoundingClientRect();
    return { x: (screenX - box.left) * (this.canvas.width / box.width),
             y: (screenY - box.top) * (this.canvas.height / box.height) };
  }

  // Zooms by factor keeping the image point under device point (dx, dy) in place.
  zoomAt(factor, dx, dy) {
    const point = this.toImage(dx, dy);
    this.fitted = false;
    this.setScale(this.scale * factor);
    this.place(point.x, point.y, dx, dy);
    this.draw();
    this.hover();
  }

  zoomBy(factor) { this.zoomAt(factor, this.canvas.width / 2, this.canvas.height / 2); }

  oneToOne() { this.zoomAt(1 / this.scale, this.canvas.width / 2, this.canvas.height / 2); }

  fit() {
    this.fitView();
    this.draw();
    this.hover();
  }

  startRoi() {
    this.roiMode = true;
    this.canvas.classList.add("drawing");
    this.canvas.focus();
  }

  endRoi(rectangle) {
    this.roiMode = false;
    this.drag = null;
    this.canvas.classList.remove("drawing");
    this.draw();
    this.onRoi(rectangle);
  }

  draw() {
    const { context, canvas } = this;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = BACKGROUND;
    context.fillRect(0, 0, canvas.width, canvas.height);
    if (this.bitmap) {
      // Enlarged pixels stay squares; reduced images are averaged.
      context.imageSmoothingEnabled = this.scale < 1;
      context.imageSmoothingQuality = "high";
      context.drawImage(this.bitmap, this.offsetX, this.offsetY, this.bitmap.width * this.scale,
                        this.bitmap.height * this.scale);
    }
    if (this.drag && this.drag.kind === "roi") this.drawRoi(this.drag);
    this.onView(this.scale);
  }

  drawRoi({ start, end }) {
    const a = this.roiCorners(start, end);
    const x = this.offsetX + a.x0 * this.scale, y = this.offsetY + a.y0 * this.scale;
    const width = (a.x1 - a.x0) * this.scale, height = (a.y1 - a.y0) * this.scale;
    this.context.lineWidth = Math.max(1, this.dpr);
    this.context.strokeStyle = "#d4b35a";
    this.context.setLineDash([6 * this.dpr, 4 * this.dpr]);
    this.context.strokeRect(x, y, width, height);
    this.context.setLineDash([]);
  }

  // The rectangle of whole image pixels covering both points (edges in image
  // coordinates, x1/y1 exclusive), clamped to the image.
  roiCorners(start, end) {
    const w = this.bitmap ? this.bitmap.width : 0, h = this.bitmap ? this.bitmap.height : 0;
    const clamp = (v, max) => Math.max(0, Math.min(max, v));
    return {
      x0: clamp(Math.min(start.x, end.x), w), y0: clamp(Math.min(start.y, end.y), h),
      x1: clamp(Math.max(start.x, end.x), w), y1: clamp(Math.max(start.y, end.y), h),
    };
  }

  hover() {
    if (!this.pointer || !this.bitmap) { this.onHover(null); return; }
    const device = this.toDevice(this.pointer.x, this.pointer.y);
    const point = this.toImage(device.x, device.y);
    const inside = point.x >= 0 && point.y >= 0 && point.x < this.bitmap.width && point.y < this.bitmap.height;
    this.onHover(inside ? point : null, this.pointer);
  }

  listen() {
    const canvas = this.canvas;
    canvas.tabIndex = 0;
    canvas.addEventListener("wheel", (event) => {
      event.preventDefault();
      const device = this.toDevice(event.clientX, event.clientY);
      const steps = event.deltaMode === 1 ? event.deltaY / 3 : event.deltaY / 100;
      this.zoomAt(Math.pow(1.25, -steps), device.x, device.y);
    }, { passive: false });
    canvas.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || !this.bitmap) return;
      canvas.setPointerCapture(event.pointerId);
      const device = this.toDevice(event.clientX, event.clientY);
      if (this.roiMode) {
        const point = this.toImage(device.x, device.y);
        this.drag = { kind: "roi", start: point, end: point };
      } else {
        this.drag = { kind: "pan", x: device.x, y: device.y };
        canvas.classList.add("panning");
      }
    });
    canvas.addEventListener("pointermove", (event) => {
      this.pointer = { x: event.clientX, y: event.clientY };
      const device = this.toDevice(event.clientX, event.clientY);
      if (this.drag && this.drag.kind === "pan") {
        this.fitted = false;
        this.offsetX += device.x - this.drag.x;
        this.offsetY += device.y - this.drag.y;
        this.drag.x = device.x;
        this.drag.y = device.y;
        this.draw();
      } else if (this.drag && this.drag.kind === "roi") {
        this.drag.end = this.toImage(device.x, device.y);
        this.draw();
      }
      this.hover();
    });
    const release = (event) => {
      const drag = this.drag;
      canvas.classList.remove("panning");
      if (!drag) return;
      this.drag = null;
      if (drag.kind === "roi") {
        const device = this.toDevice(event.clientX, event.clientY);
        this.finishRoi(drag.start, this.toImage(device.x, device.y));
      }
    };
    canvas.addEventListener("pointerup", release);
    canvas.addEventListener("pointercancel", () => { this.drag = null; canvas.classList.remove("panning"); this.draw(); });
    canvas.addEventListener("pointerleave", () => { this.pointer = null; if (!this.drag) this.onHover(null); });
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && this.roiMode) this.endRoi(null);
    });
  }

  // The rectangle from the pixel under the press to the pixel under the release, both
  // included; a press and release on one spot leaves drawing mode on.
  finishRoi(start, end) {
    const c = this.roiCorners(start, end);
    if (c.x1 - c.x0 < 1 && c.y1 - c.y0 < 1) { this.draw(); return; }
    this.endRoi(c);
  }
}
