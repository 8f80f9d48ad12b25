// The preview.
// The picture the colour is looked for in: the reference, or the target
// when there is none, shown in a frame of the size it fits at. The zoom
// shows a part of it larger; `view` says which part: `scale` CSS pixels a
// pixel, `left` and `top` the picture's coordinates at the frame's top left
// corner. A click picks the colour under it; so do Enter and Space at the
// cursor, which the arrow keys move.

// `look` is where the user last looked: the point of the picture last
// picked, or under the pointer or the keyboard's cursor if it moved since;
// the Zoom list zooms there.
const view = { entry: null, shown: null, state: null, fit: 1, scale: 1, left: 0, top: 0,
               width: 0, height: 0, image: null, asking: false, again: false, look: null };
const cursor = { x: 0, y: 0 };
let cursorToken = 0;

// The note under the preview, its description: what the preview shows
// (note), then the colours of the run, or where the keyboard's cursor is
// (colourNote). It is live text only for what the cursor and the picker
// say: the rest (what is read or refused) the status says. A part is
// written only when it says something new.
function note(text) {
  pickedNote.setAttribute('aria-live', 'off');
  if (pickedPicture.textContent !== text) pickedPicture.textContent = text;
}

function colourNote(text, speak) {
  pickedNote.setAttribute('aria-live', speak ? 'polite' : 'off');
  if (pickedColour.textContent !== text) pickedColour.textContent = text;
}

// The colours of the run, said under the preview whenever one changes,
// however it was changed; after a pick (pickedAt), with the pixel the colour
// to find was picked from, and spoken. The cursor's words give way to them
// when the preview loses the focus.
let pickedAt = null;
let coloursText = '';

function sayColours() {
  const at = pickedAt;
  pickedAt = null;
  coloursText = 'Colour to find: ' + rgbOf(findInput.value).join(' ') +
    (at ? ', the pixel ' + at[0] + ' from the left, ' + at[1] + ' from the top' : '') +
    '; new colour: ' + rgbOf(newInput.value).join(' ') + '.';
  colourNote(coloursText, Boolean(at));
}

const previewEntry = () => {
  const entry = chosen.reference || chosen.target;
  return entry && entry.state === 'ready' ? entry : null;
};

function showPreview() {
  const entry = chosen.reference || chosen.target;
  previewCaption.textContent =
    chosen.reference || !entry ? 'Reference' : 'Target (its own reference)';
  const ready = previewEntry();
  // The texts change only with what is shown: the note is live text.
  const state = entry ? entry.state : 'none';
  if (ready === view.entry && entry === view.shown && state === view.state) return;
  view.shown = entry;
  view.state = state;
  if (ready !== view.entry) {
    view.entry = ready;
    if (view.image) release(view.image.image);
    view.image = null;
    if (ready) {
      cursor.x = Math.floor(ready.width / 2);
      cursor.y = Math.floor(ready.height / 2);
      layOut();
      view.scale = view.fit;
      view.left = view.top = 0;
      view.look = null;
      zoomSelect.value = 'fit';
      drawPreview();
    }
  }
  zoomSelect.disabled = !ready;
  // A tab stop only with a picture to move the cursor on.
  if (ready) preview.tabIndex = 0;
  else preview.removeAttribute('tabindex');
  if (!ready) {
    cursorBox.hidden = true;
    blank(preview);
    preview.classList.remove('zoomed');
    if (!entry) {
      preview.setAttribute('aria-label', 'Preview: no picture chosen');
      note('Choose a target file.');
    } else if (entry.state === 'reading') {
      preview.setAttribute('aria-label', 'Preview: reading ' + entry.file.name);
      note('Reading ' + entry.file.name + '…');
    } else {
      preview.setAttribute('aria-label', 'Preview: none');
      note('No preview: ' + entry.file.name + ' is refused.');
    }
    return;
  }
  preview.setAttribute('aria-label', 'Preview of ' + ready.file.name + ', ' +
    ready.width + ' × ' + ready.height + ' pixels');
  note(ready.width + ' × ' + ready.height +
       ' pixels. Click a pixel, or move to it with the arrow keys and press Enter,' +
       ' to find its colour.');
}

// The frame's size: the picture at the scale it fits at.
function layOut() {
  const entry = view.entry;
  if (!entry) return;
  view.fit = fitScale(entry.width, entry.height, roomFor(preview));
  view.width = Math.max(1, Math.floor(entry.width * view.fit));
  view.height = Math.max(1, Math.floor(entry.height * view.fit));
  for (const option of zoomSelect.options) {
    option.disabled = option.value !== 'fit' && Number(option.value) <= view.fit;
  }
}

// Zooms to `scale`, keeping the picture's point under (atX, atY), CSS
// pixels in the frame, where it is; by default the frame's centre.
function setScale(scale, atX, atY) {
  const x = atX === undefined ? view.width / 2 : atX;
  const y = atY === undefined ? view.height / 2 : atY;
  const pointX = view.left + x / view.scale;
  const pointY = view.top + y / view.scale;
  view.scale = Math.max(view.fit, scale);
  view.left = pointX - x / view.scale;
  view.top = pointY - y / view.scale;
  panBy(0, 0);
}

// Moves the part shown by (dx, dy) CSS pixels, within the picture.
function panBy(dx, dy) {
  const entry = view.entry;
  if (!entry) return;
  const across = view.width / view.scale;
  const down = view.height / view.scale;
  view.left = Math.min(Math.max(0, view.left + dx / view.scale),
                       Math.max(0, entry.width - across));
  view.top = Math.min(Math.max(0, view.top + dy / view.scale),
                      Math.max(0, entry.height - down));
  drawPreview();
}

const zoomed = () => view.scale > view.fit * 1.0001;

// Draws what the last view holds where the part shown is now, and asks
// for a view of that part: one question at a time, the last state asked
// again when it changed meanwhile. The view holds at most the frame's
// backing pixels.
function drawPreview() {
  const entry = view.entry;
  if (!entry) return;
  const dense = sizeCanvas(preview, view.width, view.height);
  preview.classList.toggle('zoomed', zoomed());
  const context = preview.getContext('2d');
  context.imageSmoothingEnabled = false;
  context.clearRect(0, 0, preview.width, preview.height);
  const shown = view.image;
  if (shown) {
    const k = view.scale * dense;
    context.drawImage(shown.image, (shown.left - view.left) * k, (shown.top - view.top) * k,
                      shown.width * k, shown.height * k);
  }
  showCursor();
  askView();
}

async function askView() {
  const entry = view.entry;
  if (view.asking || !entry.session) {
    // Asked again when the answer, or the worker, comes.
    view.again = true;
    return;
  }
  const dense = Math.min(2, window.devicePixelRatio || 1);
  const left = Math.floor(view.left);
  const top = Math.floor(view.top);
  const width = Math.min(entry.width, Math.ceil(view.left + view.width / view.scale)) - left;
  const height = Math.min(entry.height, Math.ceil(view.top + view.height / view.scale)) - top;
  const columns = Math.max(1, Math.min(width, Math.round(width * view.scale * dense)));
  const rows = Math.max(1, Math.min(height, Math.round(height * view.scale * dense)));
  const shown = view.image;
  if (shown && shown.left === left && shown.top === top && shown.width === width &&
      shown.height === height && shown.columns === columns && shown.rows === rows) {
    return;
  }
  view.asking = true;
  const answer = await entry.session.ask(
    { view: { left, top, width, height, columns, rows } });
  view.asking = false;
  if (entry !== view.entry) return;
  if (answer.pixels) {
    if (view.image) release(view.image.image);
    view.image = { image: imageOf(answer), left, top, width, height, columns, rows };
    view.again = false;
    drawPreview();
  } else if (view.again) {
    view.again = false;
    askView();
  }
}

// The cursor's box over the pixel it is on, at least 6 px wide, while the
// preview has the focus and the pixel is in sight.
function showCursor() {
  if (!view.entry || document.activeElement !== preview) {
    cursorBox.hidden = true;
    return;
  }
  const size = Math.max(6, view.scale);
  const x = (cursor.x + 0.5 - view.left) * view.scale;
  const y = (cursor.y + 0.5 - view.top) * view.scale;
  cursorBox.hidden = x < 0 || y < 0 || x > view.width || y > view.height;
  cursorBox.style.left = (preview.offsetLeft + x - size / 2) + 'px';
  cursorBox.style.top = (preview.offsetTop + y - size / 2) + 'px';
  cursorBox.style.width = size + 'px';
  cursorBox.style.height = size + 'px';
}

// Pans so that the cursor's pixel is in sight.
function followCursor() {
  const across = view.width / view.scale;
  const down = view.height / view.scale;
  let dx = 0;
  let dy = 0;
  if (cursor.x < view.left) dx = cursor.x - view.left;
  if (cursor.x + 1 > view.left + across) dx = cursor.x + 1 - view.left - across;
  if (cursor.y < view.top) dy = cursor.y - view.top;
  if (cursor.y + 1 > view.top + down) dy = cursor.y + 1 - view.top - down;
  panBy(dx * view.scale, dy * view.scale);
}
