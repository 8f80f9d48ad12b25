// The JavaScript half of the web platform layer (platform/web/*.cc), linked in
// with emscripten's --js-library.
//
// Before it calls main, or opens a picture (web/picture.cc), the page puts on
// the module object:
//
//   recolorFiles    a Map from a name to that input file: its bytes (a
//                   Uint8Array) or the file itself (a Blob or File, read in a
//                   worker with FileReaderSync as the program asks for bytes)
//   recolorOutputs  a Map that receives each output, name to Blob
//
// and after a successful run it finds there
//
//   recolorPainted  the number of pixels the run painted
//
// and, at any time, recolorFingerprint(file): the fingerprint of what the
// program last read of that file (see $recolorFingerprints).
//
// Inputs are read from where they are, so that they take no room in the heap
// until the program reads them; each piece read is let go as soon as it is
// in the heap. Each output is a copy of its bytes taken out of the heap into
// a Blob, in pieces that the browser takes in as they are made, which lives
// on after the module instance has gone and serves as it is for a download.
//
// Pointers into the heap arrive as signed 32-bit numbers: `>>> 0` makes
// those above 2 GiB positive again.

mergeInto(LibraryManager.library, {
  // Lets the memory of an ArrayBuffer read from a file go now, rather than
  // when it is collected: the program's work in the heap makes no garbage
  // that would start a collection, so that the pieces of a file read early
  // in a run would be held beside the heap to its end (in Chromium, the
  // whole file). It is moved into a message to a port whose other end is
  // closed, which drops it at once. Detaching it with transfer is only the
  // fallback: Chromium keeps a hold of its own on a buffer that a
  // FileReaderSync made, and detaching alone freed nothing there.
  $recolorRelease: function (buffer) {
    var sink = Module['recolorSink'];
    if (!sink) {
      sink = Module['recolorSink'] = new MessageChannel();
      sink.port2.close();
    }
    try {
      sink.port1.postMessage(null, [buffer]);
    } catch (e) {
    }
    if (buffer.byteLength && buffer.transfer) buffer.transfer(0);
  },

  // The fingerprints of the files read: a file read whole from its start
  // gets one, from the bytes in the heap (platform/web/input.cc), so that it
  // is read once for both. recolorFingerprint(file) gives a promise of the
  // fingerprint of the file's last whole read; of null when it could not be
  // read (a file that changed on the disk since it was chosen, in
  // Chromium); of undefined when it was not read whole.
  $recolorFingerprints: function () {
    var all = Module['recolorFingerprints'];
    if (!all) all = Module['recolorFingerprints'] = new Map();
    return all;
  },
  $recolorFingerprint__deps: ['$recolorFingerprints'],
  $recolorFingerprint__postset: 'Module["recolorFingerprint"] = recolorFingerprint;',
  $recolorFingerprint: function (file) {
    return Promise.resolve(recolorFingerprints().get(file));
  },

  recolor_web_open_input__deps: ['$recolorFingerprints'],
  recolor_web_read_input__deps: ['$recolorRelease', '$recolorFingerprints'],
  recolor_web_input_fingerprint__deps: ['$recolorFingerprints', '$recolorFingerprint'],
  recolor_web_take_output__deps: ['$recolorRelease'],
  // A handle (an index into recolorOpenInputs), or -1 for a name not handed
  // in (ENOENT), -2 for a file that cannot be read (EACCES).
  recolor_web_open_input: function (path) {
    var files = Module['recolorFiles'];
    var name = UTF8ToString(path >>> 0);
    var file = files ? files.get(name) : undefined;
    if (file === undefined) return -1;
    if (file instanceof Blob) {
      // A file chosen in the page may have gone, or become unreadable,
      // since: reading its first byte tells.
      try {
        new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
      } catch (e) {
        recolorFingerprints().set(file, null);
        return e.name == 'NotFoundError' ? -1 : -2;
      }
    } else if (!(file instanceof Uint8Array)) {
      return -2;
    }
    var open = Module['recolorOpenInputs'];
    if (!open) open = Module['recolorOpenInputs'] = [];
    open.push({ file: file, position: 0 });
    return open.length - 1;
  },

  recolor_web_input_length: function (handle) {
    var file = Module['recolorOpenInputs'][handle].file;
    return file instanceof Blob ? file.size : file.length;
  },

  // 1 when the next `size` bytes were copied to `data`, 2 when they were
  // the whole file from its start, 0 when the file ends sooner or cannot be
  // read.
  recolor_web_read_input: function (handle, data, size) {
    var input = Module['recolorOpenInputs'][handle];
    var file = input.file;
    data >>>= 0;
    size >>>= 0;
    var start = input.position;
    var length = file instanceof Blob ? file.size : file.length;
    if (length - start < size) return 0;
    if (!(file instanceof Blob)) {
      HEAPU8.set(file.subarray(start, start + size), data);
    } else {
      // In pieces, so that little is held outside the heap at a time: each
      // piece is garbage as soon as it is copied. Each piece costs a round
      // to the browser's store of files: pieces of 1 MiB made a repaint of
      // an 8000 x 6000 picture about 0.4 s slower in Chromium.
      var reader = new FileReaderSync();
      var piece = 1 << 24;
      for (var done = 0; done < size; done += piece) {
        var want = Math.min(piece, size - done);
        var bytes;
        try {
          bytes = reader.readAsArrayBuffer(file.slice(start + done, start + done + want));
        } catch (e) {
          recolorFingerprints().set(file, null);
          return 0;
        }
        if (bytes.byteLength != want) return 0;
        HEAPU8.set(new Uint8Array(bytes), data + done);
        recolorRelease(bytes);
      }
    }
    input.position += size;
    return start == 0 && size == length ? 2 : 1;
  },

  // The fingerprint of the file just read whole: its size and a 64-bit
  // hash of its bytes, given as two halves.
  recolor_web_input_fingerprint: function (handle, high, low) {
    var file = Module['recolorOpenInputs'][handle].file;
    var hex = function (half) { return (half >>> 0).toString(16).padStart(8, '0'); };
    recolorFingerprints().set(file, (file instanceof Blob ? file.size : file.length) + ':' +
                              hex(high) + hex(low));
  },

  recolor_web_close_input: function (handle) {
    Module['recolorOpenInputs'][handle] = null;
  },

  // The number of the object that the open input reads, the same for each
  // open of it in the run (one file handed in under two names, or one name
  // opened twice), counted from 1 in the order first opened.
  recolor_web_input_identity: function (handle) {
    var file = Module['recolorOpenInputs'][handle].file;
    var numbers = Module['recolorInputNumbers'];
    if (!numbers) numbers = Module['recolorInputNumbers'] = new Map();
    if (!numbers.has(file)) numbers.set(file, numbers.size + 1);
    return numbers.get(file);
  },

  // 1 when the bytes went to recolorOutputs, 0 when no memory could be had
  // for their copy.
  recolor_web_take_output: function (path, data, size) {
    var outputs = Module['recolorOutputs'];
    if (!outputs) return 0;
    data >>>= 0;
    size >>>= 0;
    // In pieces, each a Blob of its own, and the whole a Blob of them, which
    // copies nothing more. Reading a byte of a piece waits until the
    // browser holds it: Chromium then lets the page's copy go. The pieces
    // are waited for `ahead` behind the last one made, so that at most those
    // (64 MiB) are held beside the heap, rather than the whole output, while
    // the browser takes them in meanwhile. Waiting for each piece of 16 MiB
    // made a repaint of an 8000 x 6000 picture 0.4 s slower in Chromium;
    // this, about 0.25 s.
    var pieces = [];
    var piece = 1 << 23;
    var ahead = 8;
    try {
      for (var done = 0; done < size; done += piece) {
        var end = data + Math.min(size, done + piece);
        pieces.push(new Blob([HEAPU8.subarray(data + done, end)]));
        if (pieces.length > ahead) {
          var sent = pieces[pieces.length - 1 - ahead];
          recolorRelease(new FileReaderSync().readAsArrayBuffer(sent.slice(0, 1)));
        }
      }
      outputs.set(UTF8ToString(path >>> 0), new Blob(pieces));
    } catch (e) {
      return 0;
    }
    return 1;
  },

  recolor_web_report_painted: function (count) {
    Module['recolorPainted'] = count;
  },
});
