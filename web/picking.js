// Pointing at the preview: a pick by click or by key, a drag and the wheel
// that move a zoomed picture, the keyboard's cursor, and the zoom where the
// user looks. What is shown, and where, is preview.js's.

// Zooms to `scale` where the user looks (view.look), which stays where it
// is in the frame, or is brought to the frame's centre when it is out of
// sight; with no such point, at the frame's centre.
function zoomAtLook(scale) {
  const look = view.look;
  if (!look) return setScale(scale);
  let x = (look.x - view.left) * view.scale;
  let y = (look.y - view.top) * view.scale;
  if (x < 0 || y < 0 || x > view.width || y > view.height) {
    x = view.width / 2;
    y = view.height / 2;
    view.left = look.x - x / view.scale;
    view.top = look.y - y / view.scale;
  }
  setScale(scale, x, y);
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
  pickedAt = [x, y];
  view.look = { x: x + 0.5, y: y + 0.5 };
  findInput.value = hexOf(rgb);
  findInput.dispatchEvent(new Event('input'));
}

// The point of the picture under a pointer event's position, and the pixel
// there.
function pointUnder(event) {
  const box = preview.getBoundingClientRect();
  return { x: view.left + (event.clientX - box.left - preview.clientLeft) / view.scale,
           y: view.top + (event.clientY - box.top - preview.clientTop) / view.scale };
}

function pixelUnder(event) {
  const { x, y } = pointUnder(event);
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
  if (view.entry) view.look = pointUnder(event);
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
    view.look = { x: cursor.x + 0.5, y: cursor.y + 0.5 };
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
  colourNote('Pixel ' + x + ' from the left, ' + y + ' from the top: ' +
       rgb.join(' ') + '. Enter picks it.', true);
}
