// The body of each worker, run after the program's module (createRecolor)
// in the same script: see session.js for the page's side.
//
// The messages between the page and a worker, all of them. Each message the
// page sends has an `id`, and the worker's answer to it carries the same one.
//
//   worker -> page  { ready: true }            the module instance is made
//                   { failed: text }           it could not be made
//   page -> worker  { open: file, sum }        load the file (a Blob or File)
//                                              with the program's loader, and
//                                              keep its grid for views; with
//                                              sum, the fingerprint of what
//                                              it read
//                     -> { width, height,      loaded (and the fingerprint of
//                          sum }               what was read)
//                     -> { refused: text }     the loader's line: the
//                                              instance has ended
//                     -> { changed: true }     the file can no longer be read
//                   { view: region }           the pixels of a region of the
//                                              picture (left, top, width,
//                                              height in its pixels, sampled
//                                              to columns x rows)
//                     -> { pixels }            an RGBA array, moved
//                   { pixel: [x, y] }          one pixel, from the top left
//                     -> { rgb }
//                   { files, args, sums }      let the picture go and run main
//                                              with the nine arguments; files
//                                              maps the names in them to Files,
//                                              sums those names to the
//                                              fingerprints they must have;
//                                              with to (a port), the output
//                                              goes on that port, to the
//                                              keeper, as { output: Blob },
//                                              and not to the page
//                     -> { changed: name }     that file no longer holds what
//                                              it held: main is not run
//                     -> { status, stderr,     main's exit status, its lines
//                          output, painted }   of standard error, the output
//                                              (a Blob on success, or true
//                                              when it went to the keeper),
//                                              and the pixels painted (on
//                                              success)
//
// A worker serves one file and at most one run: it
// makes a fresh module instance at once, loads the file chosen when the page
// says, and takes views of it; when the page sends a run, it lets the picture
// go (the heap keeps the room it took, ready for the run) and calls main. A
// failure, of the loader or of the run, ends the instance, and the page ends
// the worker, instance and heap with it, so that nothing reaches the next.

const stderr = [];
const outputs = new Map();
let picture = 0;
const instance = createRecolor({
  print: () => {},
  printErr: (line) => stderr.push(line),
  recolorOutputs: outputs,
});
instance.then(() => postMessage({ ready: true }),
              (e) => postMessage({ failed: String(e) }));
// The program's own end (exit) or a fault of the module.
const stopped = (e) =>
  stderr.join('\n') || (e && e.name === 'ExitStatus' ? 'recolor ended with status ' +
                        e.status : 'recolor stopped: ' + e);

function open(module, file) {
  module.recolorFiles = new Map([['picture', file]]);
  const name = new TextEncoder().encode('picture\0');
  const at = module._malloc(name.length);
  module.HEAPU8.set(name, at >>> 0);
  try {
    picture = module._recolor_picture_open(at);
  } catch (e) {
    return { refused: stopped(e) };
  } finally {
    module.recolorFiles = null;
  }
  module._free(at);
  return { width: module._recolor_picture_width(picture) >>> 0,
           height: module._recolor_picture_height(picture) >>> 0 };
}

function view(module, region) {
  const { left, top, width, height, columns, rows } = region;
  const size = columns * rows * 4;
  const at = module._malloc(size) >>> 0;
  if (!at) return { pixels: null };
  module._recolor_picture_view(picture, left, top, width, height, columns, rows, at);
  const pixels = module.HEAPU8.slice(at, at + size);
  module._free(at);
  return { pixels, columns, rows };
}

function run(module, files, args) {
  if (picture) module._recolor_picture_close(picture);
  picture = 0;
  let status;
  let painted = null;
  try {
    module.recolorFiles = new Map(Object.entries(files));
    // A copy: newer emscripten (3.1.69, Debian 13) puts the program's name
    // in front of the array that callMain is given, and args[2] below must
    // stay the output's name.
    status = module.callMain(args.slice());
    if (status === 0) painted = module.recolorPainted;
  } catch (e) {
    // Not an exit of the program's own: a fault of the module.
    status = -1;
    stderr.push('recolor stopped: ' + e);
  }
  return { status, stderr, output: status === 0 ? outputs.get(args[2]) : null, painted };
}

// One message at a time, in the order sent: a view asked while the file is
// read waits for it.
let queue = instance;
onmessage = (event) => {
  const message = event.data;
  queue = queue.then((module) => reply(module, message)).catch(() => {}).then(() => instance);
};

async function reply(module, message) {
  let answer;
  if ('open' in message) {
    if (message.from) {
      message.open = await new Promise((resolve) => {
        message.from.onmessage = (event) => resolve(event.data.output);
      });
      message.from.close();
    }
    // The fingerprint of what the loader read (see platform/web/library.js).
    answer = open(module, message.open);
    if (message.sum) {
      const sum = await module.recolorFingerprint(message.open);
      if (sum === null) answer = { changed: true };
      else if (answer.width) answer.sum = sum;
    }
  } else if (message.view) {
    answer = picture ? view(module, message.view) : { pixels: null };
  } else if (message.pixel) {
    const [x, y] = message.pixel;
    const value = picture ? module._recolor_picture_pixel(picture, x, y) >>> 0 : 0;
    answer = { rgb: [value >>> 16, (value >>> 8) & 255, value & 255] };
  } else {
    // The run's output stands only if the files held what they held when
    // chosen: the fingerprints of what the program read, or none for a file
    // it could not read; one it did not read whole (the run failed before
    // it) leaves the run's own outcome.
    answer = run(module, message.files, message.args);
    for (const [name, sum] of Object.entries(message.sums || {})) {
      const read = await module.recolorFingerprint(message.files[name]);
      if (read === null || (read !== undefined && read !== sum)) {
        answer = { changed: name };
        break;
      }
    }
    if (message.to) {
      // The port is not closed after: Firefox then loses the message.
      if (answer.output) message.to.postMessage({ output: answer.output });
      answer.output = answer.output ? true : null;
    }
  }
  answer.id = message.id;
  postMessage(answer, answer.pixels ? [answer.pixels.buffer] : []);
}
