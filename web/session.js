// The page's side of its workers. Each worker runs the program (the
// module, in #recolor-module) and worker.js (in #recolor-worker), both put
// into the page by the build as text and made into one blob: URL, which the
// page's Content-Security-Policy lets it start (worker-src blob:).

const workerUrl = URL.createObjectURL(new Blob(
  [$('recolor-module').textContent, '\n;\n', $('recolor-worker').textContent],
  { type: 'text/javascript' }));

// A worker and its questions: ask(message) gives a promise of the answer,
// or of { ended: true } once the worker is ended, or of a failure of the
// module ({ status: -1, stderr, refused }) once it has failed.
function startSession() {
  const worker = new Worker(workerUrl);
  const waiting = new Map();
  let next = 0;
  let last = null;
  const session = { isReady: false };
  const settle = (answer) => {
    last = answer;
    for (const resolve of waiting.values()) resolve(answer);
    waiting.clear();
  };
  session.ready = new Promise((resolve) => {
    worker.onmessage = (event) => {
      const data = event.data;
      if (data.ready) {
        session.isReady = true;
        resolve();
      } else if (data.failed) {
        const line = 'recolor could not start: ' + data.failed;
        settle({ status: -1, stderr: [line], refused: line });
      } else if (waiting.has(data.id)) {
        waiting.get(data.id)(data);
        waiting.delete(data.id);
      }
    };
  });
  worker.onerror = (event) => {
    event.preventDefault();
    const line = 'recolor stopped: ' + event.message;
    settle({ status: -1, stderr: [line], refused: line });
  };
  session.ask = (message, transfer) => new Promise((resolve) => {
    if (last) return resolve(last);
    const id = ++next;
    waiting.set(id, resolve);
    worker.postMessage(Object.assign({ id }, message), transfer || []);
  });
  session.end = () => {
    worker.terminate();
    if (!last) settle({ ended: true });
  };
  return session;
}

// The spare worker for the next file, and a new spare made behind it.
function takeSpare() {
  const session = spare || startSession();
  spare = null;
  makeSpare();
  return session;
}

function makeSpare() {
  const session = spare = startSession();
  session.ready.then(() => {
    if (!started) {
      started = true;
      performance.mark('recolor-ready');
    }
    showBusy();
  });
}
