// The viewer in the page, as its tests drive it: opening a set through the
// page's address, reading the canvas back, pointing at playfield pixels.
export async function openSet(page, origin, cnf, set) {
    const query = `cnf=${encodeURIComponent(cnf)}` + (set === undefined ? '' : `&set=${set}`);
    await page.goto(`${origin}/index.html?${query}`);
    await page.waitForFunction(() => document.body.dataset.ready === '1');
}

// {width, height, rgba} of the canvas #playfield.
export async function canvasPixels(page) {
    const [width, height, base64] = await page.evaluate(() => {
        const canvas = document.getElementById('playfield');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let text = '';
        for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
        return [canvas.width, canvas.height, btoa(text)];
    });
    return {width, height, rgba: new Uint8Array(Buffer.from(base64, 'base64'))};
}

// The colour at playfield point (x, y) as "rrggbb".
export function colourAt(picture, x, y) {
    const i = (y * picture.width + x) * 4;
    return [0, 1, 2].map((k) => picture.rgba[i + k].toString(16).padStart(2, '0')).join('');
}

// Where playfield point (x, y) stands on the page, at the middle of its pixel.
export async function pagePoint(page, x, y) {
    return page.evaluate(([px, py]) => {
        const canvas = document.getElementById('playfield');
        const r = canvas.getBoundingClientRect();
        return {x: r.left + (px + 0.5) * r.width / canvas.width, y: r.top + (py + 0.5) * r.height / canvas.height};
    }, [x, y]);
}

export async function statusLine(page) {
    return page.evaluate(() => document.querySelector('#viewer .kv-status').textContent);
}

// Once what the last input changed is on the canvas: the page draws at its
// next frame.
export function drawn(page) {
    return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}
