// Saves the image shown (with its stretch and colour map, at the preview's own size)
// as a PNG file named after its frame.

export function saveSnapshot(bitmap, frameId) {
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext("2d").drawImage(bitmap, 0, 0);
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) { reject(new Error("the browser could not encode the image")); return; }
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = "vistar-" + frameId + ".png";
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
      resolve(link.download);
    }, "image/png");
  });
}
