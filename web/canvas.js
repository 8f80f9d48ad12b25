// Sizes and drawing, for the preview and the result: the scale a picture
// fits at, a canvas's size, and views of a picture drawn into it.

// The scale a picture fits its room at, in CSS pixels a pixel: small ones
// scaled up by a whole number to at least 256 pixels on the longer side
// (or the room there is), large ones scaled down to fit.
function fitScale(width, height, room) {
  const longer = Math.max(width, height);
  const least = Math.min(256, room.width);
  let scale = longer < least ? Math.ceil(least / longer) : 1;
  const fit = Math.min(room.width / (width * scale), room.height / (height * scale));
  if (fit < 1) scale *= fit;
  return scale;
}

function roomFor(canvas) {
  const figure = canvas.closest('figure');
  return { width: Math.max(64, figure.clientWidth - 2),
           height: Math.max(256, Math.floor(window.innerHeight * 0.72)) };
}

// Gives `canvas` a size in CSS pixels and the backing pixels for it (up to
// two a CSS pixel, on screens that have them); returns the backing scale.
function sizeCanvas(canvas, width, height) {
  const dense = Math.min(2, window.devicePixelRatio || 1);
  canvas.style.width = width + 'px';
  canvas.style.height = height + 'px';
  const columns = Math.max(1, Math.round(width * dense));
  const rows = Math.max(1, Math.round(height * dense));
  if (canvas.width !== columns) canvas.width = columns;
  if (canvas.height !== rows) canvas.height = rows;
  return dense;
}

function blank(canvas) {
  canvas.width = canvas.height = 1;
  canvas.getContext('2d').clearRect(0, 0, 1, 1);
  const side = Math.min(256, roomFor(canvas).width);
  canvas.style.width = canvas.style.height = side + 'px';
}

// A view of a picture fitted to `canvas`, asked of `session`: a canvas of
// its own, no larger than what it is shown at, or null.
async function fitView(session, width, height, canvas) {
  const scale = fitScale(width, height, roomFor(canvas));
  const dense = Math.min(2, window.devicePixelRatio || 1);
  const columns = Math.max(1, Math.min(width, Math.round(width * scale * dense)));
  const rows = Math.max(1, Math.min(height, Math.round(height * scale * dense)));
  const answer = await session.ask(
    { view: { left: 0, top: 0, width, height, columns, rows } });
  if (!answer.pixels) return null;
  return { image: imageOf(answer), width, height,
           shownWidth: Math.max(1, Math.floor(width * scale)),
           shownHeight: Math.max(1, Math.floor(height * scale)) };
}

function imageOf(answer) {
  const image = document.createElement('canvas');
  image.width = answer.columns;
  image.height = answer.rows;
  image.getContext('2d').putImageData(new ImageData(
    new Uint8ClampedArray(answer.pixels.buffer), answer.columns, answer.rows), 0, 0);
  return image;
}

// Lets the pixels of a canvas made for a view go now, not when the canvas
// is collected.
function release(image) {
  image.width = image.height = 0;
}

function drawFitted(canvas, fitted) {
  const dense = sizeCanvas(canvas, fitted.shownWidth, fitted.shownHeight);
  const context = canvas.getContext('2d');
  context.imageSmoothingEnabled = false;
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(fitted.image, 0, 0, fitted.shownWidth * dense,
                    fitted.shownHeight * dense);
}
