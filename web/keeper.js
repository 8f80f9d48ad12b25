// The body of the keeper: a worker with no program in it, which holds a
// run's output for the download, so that the output never reaches the
// page's own heap. The run's worker hands it the output over a port; it
// makes the output's blob: URL, which the page puts on its download link;
// and the page ends it when the result goes, which lets the output go at
// once, with its URL, rather than when the page's garbage is collected.
// See run.js for the page's side.
//
// The messages, all of them:
//
//   page -> keeper  { from: port }     the output comes on this port, from
//                                      the run's worker, as { output: Blob }
//                     -> { url, size } its blob: URL and its size in bytes
//                   { to: port }       send the output on this port, to the
//                                      worker that reads it for the
//                                      result's picture, as { output: Blob }
//                   { probe: bytes }   make a blob: URL of these bytes, to
//                                      see whether the page can use a URL
//                                      made in a worker
//                     -> { url }
//
// Other messages are left alone.

let output = null;
let waiting = [];

// The port is not closed after: Firefox then loses the message.
function send(port) {
  port.postMessage({ output });
}

onmessage = (event) => {
  const message = event.data;
  if (message.from) {
    message.from.onmessage = (handed) => {
      message.from.close();
      output = handed.data.output;
      postMessage({ url: URL.createObjectURL(output), size: output.size });
      for (const port of waiting) send(port);
      waiting = [];
    };
  } else if (message.to) {
    if (output) send(message.to);
    else waiting.push(message.to);
  } else if (message.probe) {
    postMessage({ url: URL.createObjectURL(new Blob([message.probe])) });
  }
};
