// The chosen files and their readers. The page holds no file's bytes: each
// file chosen (through its input, a drop or a paste) is read by the
// program's loader in a worker of its own, and only the preview's file keeps
// its worker, for views and picks.

const entries = () => [chosen.reference, chosen.target].filter((e) => e);
const reading = () => entries().find((e) => e.state === 'reading');
const refused = () => entries().find((e) => e.state === 'refused');

// What each file input says of its file, and the line of a refused one,
// which #error shows as a run would: the reference's first, as a run loads
// it first.
function showChosen() {
  for (const role of ['target', 'reference']) {
    const entry = chosen[role];
    const input = inputs[role];
    const note = $(role + '-chosen');
    const line = $(role + '-refused');
    if (!entry) {
      note.textContent = 'none chosen';
    } else if (entry.state === 'ready') {
      note.textContent = entry.file.name + ', ' + entry.width + ' × ' + entry.height +
        ' pixels';
    } else {
      note.textContent = entry.file.name;
    }
    const isRefused = Boolean(entry && entry.state === 'refused');
    line.textContent = isRefused ? entry.line : '';
    line.hidden = !isRefused;
    input.setAttribute('aria-describedby',
                       isRefused ? line.id : note.id + ' ' + role + '-hint');
    input.setAttribute('aria-invalid', isRefused ? 'true' : 'false');
  }
  const first = refused();
  errorLine.textContent = first ? first.line : '';
}

// The line of a file that no longer holds what it held when chosen, which
// a run would not read as the preview shows it.
const changedLine = (entry) => entry.file.name +
  ' has changed since it was chosen: choose it again.';

// Marks `entry` as changed on the disk: refused until chosen again.
function markChanged(entry) {
  entry.state = 'refused';
  entry.changed = true;
  entry.line = changedLine(entry);
}

// Opens `entry`'s file in a worker of its own, through the program's
// loader: a file it refuses is refused now, with its line; one it takes is
// shown. The worker gives the fingerprint of what it read, which a file
// read again (and each run) must match. With `quiet`, a file read again
// after a run, the preview and the status stay as they are meanwhile.
async function openEntry(entry, quiet) {
  const session = entry.session = takeSpare();
  if (!quiet) entry.state = 'reading';
  entry.opening = true;
  const answer = await session.ask({ open: entry.file, sum: true });
  if (entry.session !== session) return;
  entry.opening = false;
  if (answer.ended) return;
  if (answer.width && entry.sum && answer.sum !== entry.sum) answer.changed = true;
  if (answer.changed) {
    session.end();
    entry.session = null;
    markChanged(entry);
  } else if (answer.width) {
    entry.sum = answer.sum;
    entry.width = answer.width;
    entry.height = answer.height;
    entry.state = 'ready';
    // The target's picture at the result's size, for before and after.
    if (entry.role === 'target' && !entry.before) {
      entry.before = await fitView(session, entry.width, entry.height, resultPreview);
      if (entry.session !== session) return;
    }
    // Only the preview's file keeps its worker, for views and picks.
    if (!isShown(entry)) {
      session.end();
      entry.session = null;
    } else if (view.again && view.entry === entry) {
      view.again = false;
      askView();
    }
    if (entry.pending && entry.session && view.entry === entry) {
      const [x, y] = entry.pending;
      entry.pending = null;
      pick(x, y);
    }
  } else {
    session.end();
    entry.session = null;
    entry.state = 'refused';
    entry.line = answer.refused;
  }
  if (quiet && entry.state === 'ready') return;
  showChosen();
  showPreview();
  if (!running && !resultViews) showBefore();
  showBusy();
  if (entry.state === 'refused') sayRefused(entry);
}

// Says why `entry` is refused, once: a file that changed after a run that
// failed on it says nothing new.
function sayRefused(entry) {
  if (statusNote.textContent.endsWith(entry.line)) return;
  say(entry.changed ? entry.line : (entry.role === 'target' ? 'Target' : 'Reference') +
      ' refused: ' + entry.line);
}

// Whether the reference holds the same bytes as the target: the run is then
// given the one file as both, as with no reference, and holds one picture.
const sameFile = () => Boolean(chosen.reference && chosen.target &&
  chosen.reference.sum && chosen.reference.sum === chosen.target.sum);

const isShown = (entry) => entry === (chosen.reference || chosen.target);

function endEntry(entry) {
  if (entry && entry.session) entry.session.end();
  if (entry) entry.session = null;
}

// A file chosen (or null for none) for `role`: read now, whatever was read
// of a file of that name before.
function choose(role, file) {
  const old = chosen[role];
  endEntry(old);
  if (old && old.before) release(old.before.image);
  chosen[role] = file ? { role, file, state: 'reading', line: '', width: 0, height: 0,
                          session: null, before: null, sum: null, changed: false } : null;
  inputChanged();
  const target = chosen.target;
  if (file) openEntry(chosen[role], false);
  if (target && target.state === 'ready' && target.before) {
    if (!isShown(target)) {
      // A reference is the preview now: the target's worker has done.
      endEntry(target);
    } else if (!target.session) {
      // The target is the preview again: it needs a worker of its own.
      openEntry(target, true);
    }
  }
  showChosen();
  showPreview();
  showBefore();
  showBusy();
}

// The input is emptied once its file is taken, so that choosing the same
// file again, changed on the disk or not, is a change too.
function onInputChange(role) {
  const input = inputs[role];
  const file = input.files[0] || null;
  input.value = '';
  choose(role, file);
}

const hasFiles = (event) =>
  event.dataTransfer && Array.from(event.dataTransfer.types).includes('Files');

function onDragOver(event) {
  if (!hasFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  document.body.classList.add('dropping');
  referenceZone.classList.toggle('dropping', referenceZone.contains(event.target));
}

function endDrag() {
  document.body.classList.remove('dropping');
  referenceZone.classList.remove('dropping');
}

function onDrop(event) {
  if (!hasFiles(event)) return;
  event.preventDefault();
  endDrag();
  const file = event.dataTransfer.files[0];
  if (!file) return;
  choose(referenceZone.contains(event.target) ? 'reference' : 'target', file);
}

function onPaste(event) {
  const files = event.clipboardData ? event.clipboardData.files : null;
  if (!files || files.length === 0) return;
  event.preventDefault();
  choose('target', files[0]);
}
