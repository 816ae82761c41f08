// Colour maps of the live view: 256 packed RGBA pixels each (as a Uint32 in the
// machine's byte order, ready to be written into ImageData), generated here.

export const COLORMAPS = ["grey", "inverted", "viridis", "heat"];

const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// One opaque pixel from channel values in 0..1.
function pack(r, g, b) {
  const byte = (v) => Math.max(0, Math.min(255, Math.round(v * 255)));
  const [R, G, B] = [byte(r), byte(g), byte(b)];
  return (LITTLE_ENDIAN ? ((255 << 24) | (B << 16) | (G << 8) | R) : ((R << 24) | (G << 16) | (B << 8) | 255)) >>> 0;
}

// A polynomial fit of the viridis map (perceptually uniform, readable in grey and by
// colour-blind viewers): coefficients of t^0 .. t^6 per channel.
const VIRIDIS = [
  [0.2777273272234177, 0.005407344544966578, 0.3340998053353061],
  [0.1050930431085774, 1.404613529898575, 1.384590162594685],
  [-0.3308618287255563, 0.214847559468213, 0.09509516302823659],
  [-4.634230498983486, -5.799100973351585, -19.33244095627987],
  [6.228269936347081, 14.17993336680509, 56.69055260068105],
  [4.776384997670288, -13.74514537774601, -65.35303263337234],
  [-5.435455855934631, 4.645852612178535, 26.3124352495832],
];

function viridis(t) {
  const channel = (c) => VIRIDIS.reduceRight((sum, coefficients) => sum * t + coefficients[c], 0);
  return [channel(0), channel(1), channel(2)];
}

// Black through red and yellow to white, like glowing metal.
function heat(t) {
  return [Math.min(1, 3 * t), Math.min(1, Math.max(0, 3 * t - 1)), Math.max(0, 3 * t - 2)];
}

const COLOURS = {
  grey: (t) => [t, t, t],
  inverted: (t) => [1 - t, 1 - t, 1 - t],
  viridis,
  heat,
};

const tables = new Map();

// The 256-entry table of a colour map (grey for an unknown name).
export function colormapTable(name) {
  const key = COLOURS[name] ? name : "grey";
  let table = tables.get(key);
  if (!table) {
    table = new Uint32Array(256);
    for (let i = 0; i < 256; i++) table[i] = pack(...COLOURS[key](i / 255));
    tables.set(key, table);
  }
  return table;
}
