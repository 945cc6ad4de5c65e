// A stand-in for the page's viewer: it names the set it was asked to open on
// the playfield and closes on q or Esc.
const width = 448;
const height = 320;

export function open(path, options) {
    const canvas = document.getElementById('playfield');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#000';
    context.font = '16px monospace';
    context.fillText(path + (options.set === undefined ? '' : ' ' + options.set), 16, 32);
    document.body.dataset.ready = '1';
    return new Promise((resolve) => {
        const onKey = (event) => {
            if (event.key !== 'q' && event.key !== 'Escape') return;
            window.removeEventListener('keydown', onKey);
            resolve();
        };
        window.addEventListener('keydown', onKey);
    });
}
