// The preview.
// The picture the colour is looked for in: the reference, or the target
// when there is none, shown in a frame of the size it fits at. The zoom
// shows a part of it larger; `view` says which part: `scale` CSS pixels a
// pixel, `left` and `top` the picture's coordinates at the frame's top left
// corner. A click picks the colour under it; so do Enter and Space at the
// cursor, which the arrow keys move.

const view = { entry: null, shown: null, state: null, fit: 1, scale: 1, left: 0, top: 0, width: 0, height: 0,
               image: null, asking: false, again: false };
const cursor = { x: 0, y: 0 };
let cursorToken = 0;

// The note under the preview, which is live text only for what the
// cursor and the picker say: the rest (what is read or refused) the
// status says.
function note(text, speak) {
  pickedNote.setAttribute('aria-live', speak ? 'polite' : 'off');
  pickedNote.textContent = text;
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
    view.image = null;
    if (ready) {
      cursor.x = Math.floor(ready.width / 2);
      cursor.y = Math.floor(ready.height / 2);
      layOut();
      view.scale = view.fit;
      view.left = view.top = 0;
      zoomSelect.value = 'fit';
      drawPreview();
    }
  }
  zoomSelect.disabled = !ready;
  if (!ready) {
    cursorBox.hidden = true;
    blank(preview);
    preview.classList.remove('zoomed');
    if (!entry) {
      preview.setAttribute('aria-label', 'Preview: no picture chosen');
      note('Choose a target file.', false);
    } else if (entry.state === 'reading') {
      preview.setAttribute('aria-label', 'Preview: reading ' + entry.file.name);
      note('Reading ' + entry.file.name + '…', false);
    } else {
      preview.setAttribute('aria-label', 'Preview: none');
      note('No preview: ' + entry.file.name + ' is refused.', false);
    }
    return;
  }
  preview.setAttribute('aria-label', 'Preview of ' + ready.file.name + ', ' +
    ready.width + ' × ' + ready.height + ' pixels');
  note(ready.width + ' × ' + ready.height +
       ' pixels. Click a pixel, or move to it with the arrow keys and press Enter,' +
       ' to find its colour.', false);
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

async function pixelAt(x, y) {
  const entry = view.entry;
  if (!entry.session) return null;
  const answer = await entry.session.ask({ pixel: [x, y] });
  return entry === view.entry && answer.rgb ? answer.rgb : null;
}

async function pick(x, y) {
  const token = ++cursorToken;
  // While the preview's file is read again (after a run), the pick waits
  // for it rather than being lost.
  const entry = view.entry;
  if (entry && (!entry.session || entry.opening)) {
    entry.pending = [x, y];
    return;
  }
  const rgb = await pixelAt(x, y);
  if (!rgb || token !== cursorToken) return;
  // As if chosen in the colour input: its fields follow.
  findInput.value = hexOf(rgb);
  findInput.dispatchEvent(new Event('input'));
  note('Colour to find: ' + rgb.join(' ') + ', the pixel ' +
       x + ' from the left, ' + y + ' from the top.', true);
}

// The pixel under a pointer event's position.
function pixelUnder(event) {
  const box = preview.getBoundingClientRect();
  const x = view.left + (event.clientX - box.left - preview.clientLeft) / view.scale;
  const y = view.top + (event.clientY - box.top - preview.clientTop) / view.scale;
  return [Math.min(view.entry.width - 1, Math.max(0, Math.floor(x))),
          Math.min(view.entry.height - 1, Math.max(0, Math.floor(y)))];
}

// A drag of a zoomed picture moves it; a press that does not move picks.
const drag = { id: null, x: 0, y: 0, moved: false };

function onPointerDown(event) {
  if (!view.entry || event.button !== 0) return;
  drag.id = event.pointerId;
  drag.x = event.clientX;
  drag.y = event.clientY;
  drag.moved = false;
  if (zoomed()) preview.setPointerCapture(event.pointerId);
}

function onPointerMove(event) {
  if (event.pointerId !== drag.id || !zoomed()) return;
  const dx = event.clientX - drag.x;
  const dy = event.clientY - drag.y;
  if (!drag.moved && Math.hypot(dx, dy) < 4) return;
  drag.moved = true;
  preview.classList.add('dragging');
  drag.x = event.clientX;
  drag.y = event.clientY;
  panBy(-dx, -dy);
}

function onPointerUp(event) {
  if (event.pointerId !== drag.id) return;
  drag.id = null;
  preview.classList.remove('dragging');
}

function onPreviewClick(event) {
  if (!view.entry || drag.moved) return;
  [cursor.x, cursor.y] = pixelUnder(event);
  pick(cursor.x, cursor.y);
  showCursor();
}

// Scrolling moves a zoomed picture; with Ctrl (a pinch on a touchpad) it
// zooms at the pointer.
function onWheel(event) {
  if (!view.entry) return;
  const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? view.height : 1;
  if (event.ctrlKey) {
    event.preventDefault();
    const box = preview.getBoundingClientRect();
    zoomStep(event.deltaY < 0 ? 1 : -1, event.clientX - box.left, event.clientY - box.top);
  } else if (zoomed()) {
    event.preventDefault();
    panBy(event.deltaX * unit, event.deltaY * unit);
  }
}

// The zoom one step in (1) or out (-1) of the list's, at (atX, atY).
function zoomStep(direction, atX, atY) {
  const steps = Array.from(zoomSelect.options).filter((o) => !o.disabled);
  const at = steps.findIndex((o) => o.value === zoomSelect.value);
  const next = steps[Math.min(steps.length - 1, Math.max(0, at + direction))];
  if (!next || next.value === zoomSelect.value) return;
  zoomSelect.value = next.value;
  setScale(next.value === 'fit' ? view.fit : Number(next.value), atX, atY);
}

// Arrows move one pixel, with Shift a tenth of the picture; Home and End
// go to the row's ends; + and - zoom at the cursor.
function onPreviewKey(event) {
  const entry = view.entry;
  if (!entry) return;
  const stepX = event.shiftKey ? Math.max(1, Math.round(entry.width / 10)) : 1;
  const stepY = event.shiftKey ? Math.max(1, Math.round(entry.height / 10)) : 1;
  const moves = {
    ArrowLeft: [-stepX, 0], ArrowRight: [stepX, 0],
    ArrowUp: [0, -stepY], ArrowDown: [0, stepY],
    Home: [-entry.width, 0], End: [entry.width, 0],
  };
  if (event.key in moves) {
    const [dx, dy] = moves[event.key];
    cursor.x = Math.min(entry.width - 1, Math.max(0, cursor.x + dx));
    cursor.y = Math.min(entry.height - 1, Math.max(0, cursor.y + dy));
    followCursor();
    showCursor();
    sayCursor();
  } else if (event.key === 'Enter' || event.key === ' ') {
    pick(cursor.x, cursor.y);
  } else if (event.key === '+' || event.key === '=' || event.key === '-') {
    zoomStep(event.key === '-' ? -1 : 1, (cursor.x + 0.5 - view.left) * view.scale,
             (cursor.y + 0.5 - view.top) * view.scale);
  } else {
    return;
  }
  event.preventDefault();
}

// Says where the cursor is and the colour there (the note is polite live
// text, read once the colour has come).
async function sayCursor() {
  const token = ++cursorToken;
  const { x, y } = cursor;
  const rgb = await pixelAt(x, y);
  if (!rgb || token !== cursorToken) return;
  note('Pixel ' + x + ' from the left, ' + y + ' from the top: ' +
       rgb.join(' ') + '. Enter picks it.', true);
}
