// The page's side of its workers. Each worker runs the program (the
// module, in #recolor-module) and worker.js (in #recolor-worker), both put
// into the page by the build as text and made into one blob: URL, which the
// page's Content-Security-Policy lets it start (worker-src blob:).

const workerUrl = URL.createObjectURL(new Blob(
  [$('recolor-module').textContent, '\n;\n', $('recolor-worker').textContent],
  { type: 'text/javascript' }));

// The keeper (keeper.js), the worker that holds a run's output for its
// download; from a URL of its own, as it has no program in it.
const keeperUrl = URL.createObjectURL(new Blob(
  [$('recolor-keeper').textContent], { type: 'text/javascript' }));
const startKeeper = () => new Worker(keeperUrl, { name: 'keeper' });

// Whether the page can use a blob: URL that a worker made, as its download
// link: it cannot in Chromium from the disk (file://). There the page takes
// the output itself and makes its URL, as it did before the keeper (see
// docs/web.md). Told by drawing a picture of one pixel from such a URL.
const keeperServes = new Promise((resolve) => {
  const probe = startKeeper();
  const done = (serves) => {
    probe.terminate();
    resolve(serves);
  };
  probe.onerror = () => done(false);
  probe.onmessage = (event) => {
    const image = new Image();
    image.onload = () => done(true);
    image.onerror = () => done(false);
    image.src = event.data.url;
  };
  const gif = 'R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
  probe.postMessage({ probe: Uint8Array.from(atob(gif), (c) => c.charCodeAt(0)) });
});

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
