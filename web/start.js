// The start: every event the page answers, bound to its part, and the first
// state shown.

const coloursChanged = () => {
  inputChanged();
  sayColours();
};
bindColour(findInput, coloursChanged);
bindColour(newInput, coloursChanged);

for (const role of ['target', 'reference']) {
  inputs[role].addEventListener('change', () => onInputChange(role));
}
$('reference-clear').addEventListener('click', () => choose('reference', null));
preview.addEventListener('click', onPreviewClick);
preview.addEventListener('pointerdown', onPointerDown);
preview.addEventListener('pointermove', onPointerMove);
preview.addEventListener('pointerup', onPointerUp);
preview.addEventListener('pointercancel', onPointerUp);
preview.addEventListener('wheel', onWheel, { passive: false });
preview.addEventListener('keydown', onPreviewKey);
preview.addEventListener('focus', showCursor);
preview.addEventListener('blur', () => {
  cursorBox.hidden = true;
  colourNote(coloursText, false);
});
zoomSelect.addEventListener('change', () => {
  zoomAtLook(zoomSelect.value === 'fit' ? view.fit : Number(zoomSelect.value));
});
compareButton.addEventListener('click', () => {
  pressCompare(compareButton.getAttribute('aria-pressed') !== 'true');
  showCompared();
});
let resizing = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizing);
  resizing = setTimeout(() => {
    if (!view.entry) return;
    layOut();
    setScale(zoomSelect.value === 'fit' ? view.fit : Number(zoomSelect.value));
  }, 150);
});
document.addEventListener('dragover', onDragOver);
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) endDrag();
});
document.addEventListener('drop', onDrop);
document.addEventListener('paste', onPaste);
runButton.addEventListener('click', repaint);

makeSpare();
clearResult();
showChosen();
showBusy();
showPreview();
sayColours();
