// The inputs of the run besides its files: the colour to find and the new
// colour.
//
// Each colour input with a hex field and three numbers beside it, kept in
// step. The colour input is what a run reads.

const channels = ['red', 'green', 'blue'];
const hexOf = (rgb) =>
  '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
const rgbOf = (hex) =>
  [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) || 0);

// Binds the fields of one colour; `changed` is called on every change.
function bindColour(input, changed) {
  const numbers = channels.map((c) => $(input.id + '-' + c));
  const hex = $(input.id + '-hex');
  const showFields = (except) => {
    rgbOf(input.value).forEach((v, i) => {
      if (numbers[i] !== except) numbers[i].value = v;
    });
    if (hex !== except) hex.value = input.value;
  };
  const clamp = (n) => Math.min(255, Math.max(0, Math.round(Number(n.value) || 0)));
  for (const type of ['input', 'change']) {
    input.addEventListener(type, () => { showFields(null); changed(); });
  }
  for (const n of numbers) {
    n.addEventListener('input', () => {
      input.value = hexOf(numbers.map(clamp));
      showFields(n);
      changed();
    });
    n.addEventListener('change', () => { n.value = clamp(n); });
  }
  hex.addEventListener('input', () => {
    const digits = /^#?([0-9a-f]{6})$/i.exec(hex.value.trim());
    if (!digits) return;
    input.value = '#' + digits[1].toLowerCase();
    showFields(hex);
    changed();
  });
  hex.addEventListener('change', () => showFields(null));
}

// Something the run depends on changed: the result shown no longer
// belongs to it, and a run going on is ended.
function inputChanged() {
  clearResult();
  if (running) {
    running.stop();
    running = null;
    say('Stopped: the input changed.');
  }
  showBusy();
}
