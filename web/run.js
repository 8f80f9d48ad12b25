// The run: the busy state, the run itself in the preview's worker, and its
// result, shown beside the preview with its download and the view before.

// What the status says while the page works, which gives way to "Ready."
// when the work ends; an outcome stays until the next change.
const idleTexts = ['Loading…', 'Repainting…', 'Ready.'];
const isIdleText = (text) => idleTexts.includes(text) || /^Reading .*…$/.test(text);

// The button is enabled only with a target chosen, each file chosen read
// and accepted, and no run going on; the sign turns while the page works.
function showBusy() {
  const read = reading();
  const busy = Boolean(read) || running !== null;
  busySign.hidden = !busy;
  $('controls').setAttribute('aria-busy', busy ? 'true' : 'false');
  runButton.disabled = busy || !chosen.target || Boolean(refused());
  if (running) {
    say('Repainting…');
  } else if (read) {
    say('Reading ' + read.file.name + '…');
  } else if (started && isIdleText(statusNote.textContent)) {
    say('Ready.');
  }
}

// Takes the result off the page: after a change of input, and when a run
// starts or fails.
function clearResult() {
  resultLink.hidden = true;
  resultLink.removeAttribute('href');
  // The output goes with its keeper, at once, and its URL with it; a URL
  // the page made is revoked.
  if (keeper) keeper.terminate();
  else if (resultUrl) URL.revokeObjectURL(resultUrl);
  keeper = null;
  resultUrl = null;
  if (resultSession) resultSession.end();
  resultSession = null;
  // The result's own picture goes with it, its canvas's pixels at once
  // (the target's picture before stays: it belongs to the target).
  if (resultViews && resultViews.after) release(resultViews.after.image);
  resultViews = null;
  compareButton.hidden = true;
  pressCompare(false);
  paintedNote.textContent = '';
  paintedNote.classList.remove('warning');
  timeNote.textContent = '';
  showBefore();
}

// The second picture before a run: the target, when a reference is
// chosen (with none, the preview shows it).
function showBefore() {
  const target = chosen.target;
  if (resultViews) return;
  resultFrame.hidden = false;
  if (chosen.reference && target && target.before) {
    resultCaption.textContent = 'Target';
    drawFitted(resultPreview, target.before);
    resultPreview.setAttribute('aria-label', 'Target: ' + target.file.name + ', ' +
      target.width + ' × ' + target.height + ' pixels, before a run');
  } else {
    resultCaption.textContent = 'Result';
    blank(resultPreview);
    resultPreview.setAttribute('aria-label', 'Result: none yet');
  }
}

// #compare, pressed or not: pressed, it says what the result's frame shows.
function pressCompare(pressed) {
  compareButton.setAttribute('aria-pressed', pressed ? 'true' : 'false');
  compareButton.textContent = pressed ? 'Showing before' : 'Before';
}

// The result's view: after the run, or with #compare pressed, before it.
function showCompared() {
  if (!resultViews) return;
  const before = compareButton.getAttribute('aria-pressed') === 'true';
  const shown = before ? resultViews.before : resultViews.after;
  resultCaption.textContent = before ? 'Result: before the run' : 'Result';
  resultFrame.hidden = false;
  if (shown) drawFitted(resultPreview, shown);
  else blank(resultPreview);
  resultPreview.setAttribute('aria-label', (before ? 'Before the run: ' : 'Result: ') +
    resultLink.download + ', ' + resultViews.size + ', ' +
    counts.format(resultViews.painted) + ' painted');
}

function outputName(name) {
  const bmp = /\.bmp$/i.exec(name);
  return bmp ? name.slice(0, bmp.index) + '-recoloured' + name.slice(bmp.index)
             : name + '-recoloured.bmp';
}

// Shows a run's output, `painted` pixels painted, says so, and brings it
// on screen with the focus on its link: the output is { url, size } from
// the keeper, or a Blob where the page holds it.
async function showResult(output, painted, target, seconds, refocus) {
  resultUrl = keeper ? output.url : URL.createObjectURL(output);
  resultLink.download = outputName(target.file.name);
  resultLink.textContent = 'Download ' + resultLink.download;
  resultLink.href = resultUrl;
  resultLink.hidden = false;
  if (painted > 0) {
    paintedNote.textContent = counts.format(painted) +
      (painted === 1 ? ' pixel' : ' pixels') + ' painted.';
  } else {
    paintedNote.textContent =
      '⚠ 0 pixels painted: no pixel has that colour. The file is unchanged.';
    paintedNote.classList.add('warning');
  }
  const mib = output.size / 1048576;
  timeNote.textContent = '(' + mib.toFixed(mib < 1 ? 3 : 1) + ' MiB, repainted in ' +
    seconds.toFixed(2) + ' s)';
  say('Done: ' + paintedNote.textContent);
  if (refocus) resultLink.focus();
  const box = resultFigure.getBoundingClientRect();
  if (box.top < 0 || box.top > window.innerHeight - 120) {
    resultFigure.scrollIntoView({ block: 'start' });
  }
  // The output, read by the loader as any picture is, in a worker that
  // ends once it has drawn it.
  const url = resultUrl;
  const views = resultViews = { before: target.before, after: null, painted,
                                size: target.width + ' × ' + target.height + ' pixels' };
  compareButton.hidden = !views.before;
  // No picture until the result's own is drawn.
  resultFrame.hidden = true;
  const session = resultSession = startSession();
  let opened;
  if (keeper) {
    const channel = new MessageChannel();
    keeper.postMessage({ to: channel.port1 }, [channel.port1]);
    opened = await session.ask({ open: null, from: channel.port2 }, [channel.port2]);
  } else {
    opened = await session.ask({ open: output });
  }
  if (opened.width && url === resultUrl) {
    views.after = await fitView(session, opened.width, opened.height, resultPreview);
  }
  session.end();
  if (resultSession === session) resultSession = null;
  if (url !== resultUrl) {
    if (views.after) release(views.after.image);
    return;
  }
  showCompared();
}

// A run: with no reference, or one that holds the target's bytes, the
// target's name is given twice, as one file given twice on the command line,
// which the program then loads once. The files are read again, as they are
// now, and must hold what they held when chosen: one that changed is refused
// until it is chosen again, and the run is not made. The run goes to the preview's worker, whose heap has the room
// that reading that file took; the other file's worker is ended first, so
// that the run's memory is all there is; so is the spare worker, made
// again once the run is over.
async function repaint() {
  const target = chosen.target;
  if (!target || running || reading() || refused()) return;
  const started = performance.now();
  const refocus = document.activeElement === runButton ||
    document.activeElement === document.body || document.activeElement === null;
  errorLine.textContent = '';
  clearResult();
  const shown = chosen.reference || target;
  for (const entry of entries()) {
    if (entry !== shown) endEntry(entry);
  }
  // No worker waits for the next file while the run holds its memory.
  if (spare) spare.end();
  spare = null;
  const session = shown.session || startSession();
  shown.session = null;
  const run = running = { stopped: false };
  run.stop = () => {
    run.stopped = true;
    session.end();
  };
  showBusy();
  const files = { target: target.file };
  const sums = { target: target.sum };
  const mask = chosen.reference && !sameFile() ? chosen.reference : null;
  if (mask) {
    files.reference = mask.file;
    sums.reference = mask.sum;
  }
  const args = [mask ? 'reference' : 'target', 'target', 'output',
                ...rgbOf(findInput.value), ...rgbOf(newInput.value)].map(String);
  const message = { files, args, sums };
  // The output goes from the run's worker to a keeper of its own, and
  // never to the page, where it would stay until the page's garbage is
  // collected; the keeper says its URL.
  let holder = null;
  let kept = null;
  if (await keeperServes) {
    holder = startKeeper();
    const channel = new MessageChannel();
    kept = new Promise((resolve) => {
      holder.onmessage = (event) => resolve(event.data);
      holder.onerror = () => resolve(null);
    });
    holder.postMessage({ from: channel.port1 }, [channel.port1]);
    message.to = channel.port2;
  }
  const reply = await session.ask(message, message.to ? [message.to] : []);
  session.end();
  const output = holder ? (reply.output ? await kept : null) : reply.output;
  if (holder && (run.stopped || !output)) holder.terminate();
  if (running === run) running = null;
  if (!run.stopped) {
    showBusy();
    if (reply.changed) {
      const entry = chosen[reply.changed];
      markChanged(entry);
      showChosen();
      showPreview();
      showBusy();
      sayRefused(entry);
      if (refocus) inputs[entry.role].focus();
    } else if (reply.status !== 0 || !output) {
      const line = reply.stderr.join('\n') || 'recolor ended with status ' + reply.status;
      errorLine.textContent = line;
      say('Failed: ' + line);
      if (refocus) runButton.focus();
    } else {
      keeper = holder;
      await showResult(output, reply.painted, target,
                       (performance.now() - started) / 1000, refocus);
    }
  }
  // The preview's file read again for its views, quietly: after the
  // result's picture, so that no two of the workers that read whole
  // files hold their memory at once.
  if (isShown(shown) && !shown.session && shown.state === 'ready') openEntry(shown, true);
  if (!spare) makeSpare();
}
