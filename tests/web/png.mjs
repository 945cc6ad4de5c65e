// PNG files for the page's tests, with node alone: 8-bit RGB or RGBA
// without interlace read into RGBA rows, as the viewer's pictures are.
import fs from 'node:fs';
import zlib from 'node:zlib';

function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// {width, height, rgba: Uint8Array} of an 8-bit RGB or RGBA PNG.
export function readPng(file) {
    const data = fs.readFileSync(file);
    let at = 8, width = 0, height = 0, colour = 0;
    const idat = [];
    while (at < data.length) {
        const length = data.readUInt32BE(at);
        const kind = data.toString('latin1', at + 4, at + 8);
        const body = data.subarray(at + 8, at + 8 + length);
        if (kind === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            if (body[8] !== 8 || body[12] !== 0) throw new Error(`${file}: only 8-bit PNG without interlace`);
            colour = body[9];
        } else if (kind === 'IDAT') {
            idat.push(body);
        }
        at += 12 + length;
    }
    const channels = {2: 3, 6: 4}[colour];
    if (!channels) throw new Error(`${file}: only RGB or RGBA PNG`);
    const raw = zlib.inflateSync(Buffer.concat(idat));
    const stride = width * channels;
    const rgba = new Uint8Array(width * height * 4);
    let previous = new Uint8Array(stride);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = Uint8Array.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
        for (let i = 0; i < stride; ++i) {
            const a = i >= channels ? line[i - channels] : 0, b = previous[i];
            const c = i >= channels ? previous[i - channels] : 0;
            const add = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
            line[i] = (line[i] + add) & 255;
        }
        for (let x = 0; x < width; ++x) {
            for (let k = 0; k < 4; ++k) {
                rgba[(y * width + x) * 4 + k] = k < channels ? line[x * channels + k] : 255;
            }
        }
        previous = line;
    }
    return {width, height, rgba};
}
