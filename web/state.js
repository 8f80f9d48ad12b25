// The page's elements, by their ids, and the state that the page's parts
// share. The parts follow in this order: session.js (the workers),
// inputs.js (the colours), canvas.js (sizes and drawing), files.js (the
// chosen files), preview.js (what the preview shows), picking.js (pick,
// drag, wheel, keys), run.js (the busy state, the run and its result),
// start.js (the events).

const $ = (id) => document.getElementById(id);
const inputs = { target: $('target'), reference: $('reference') };
const referenceZone = $('reference-zone');
const findInput = $('find');
const newInput = $('new');
const runButton = $('run');
const busySign = $('busy');
const statusNote = $('status');
const errorLine = $('error');
const preview = $('preview');
const previewCaption = $('preview-caption');
const cursorBox = $('cursor');
const pickedNote = $('picked');
const pickedPicture = $('picked-picture');
const pickedColour = $('picked-colour');
const zoomSelect = $('zoom');
const resultFigure = $('result-figure');
const resultCaption = $('result-caption');
const resultPreview = $('result-preview');
const resultFrame = resultPreview.parentElement;
const resultLink = $('result');
const compareButton = $('compare');
const paintedNote = $('painted');
const timeNote = $('time');

const counts = new Intl.NumberFormat();

// The status, the page's one live region for outcomes, says `text`: written
// only when it says something else, as each writing is announced again.
function say(text) {
  if (statusNote.textContent !== text) statusNote.textContent = text;
}

// The chosen files. The page holds no file's bytes: each file is read by
// the program's loader in a worker of its own (its session) when it is
// chosen, and again by the run. Each entry is { role, file, state
// ('reading', 'ready' or 'refused'), line (the loader's, when refused),
// width, height, session, before (the target's picture at the result's
// size) }.
const chosen = { target: null, reference: null };
// A worker made ahead, its module instance ready for the next file.
let spare = null;
// Whether a module instance has been made yet: until then the page is
// loading.
let started = false;
// The run going on, if any; the blob: URL of the result shown, the keeper
// that holds its output (none where the page holds it: see session.js),
// the worker that reads it for the result's picture while it does, and the
// pictures the result's view switches between.
let running = null;
let resultUrl = null;
let keeper = null;
let resultSession = null;
let resultViews = null;
