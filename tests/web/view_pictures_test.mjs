// Every demo configuration's every set drawn on the page's canvas equals
// the picture the demo generator drew of it (the one kissmenu-view --png
// writes, as the terminal viewer's picture test checks), pixel for pixel.
//
//   node view_pictures_test.mjs WEB_DIR EXPECTED_DIR
import fs from 'node:fs';
import path from 'node:path';

import {withPage} from './harness.mjs';
import {readPng} from './png.mjs';
import {canvasPixels, openSet} from './view.mjs';

const [webDir, expected] = process.argv.slice(2).map((arg) => path.resolve(arg));

const pictures = fs.readFileSync(path.join(expected, 'pictures.txt'), 'utf8').split('\n')
    .filter((line) => line.trim()).map((line) => line.split(/\s+/));

await withPage(webDir, async ({page, origin}) => {
    const failures = [];
    for (const [cnf, set, picture] of pictures) {
        await openSet(page, origin, `collection/${cnf}`, Number(set));
        const got = await canvasPixels(page);
        const want = readPng(path.join(expected, picture));
        const label = `${cnf} set ${set}`;
        if (got.width !== want.width || got.height !== want.height) {
            failures.push(`${label}: ${got.width}x${got.height}, expected ${want.width}x${want.height}`);
            continue;
        }
        let differ = 0, first = -1;
        for (let i = 0; i < want.rgba.length; i += 4) {
            if (got.rgba[i] !== want.rgba[i] || got.rgba[i + 1] !== want.rgba[i + 1] || got.rgba[i + 2] !== want.rgba[i + 2]) {
                if (first < 0) first = i / 4;
                ++differ;
            }
        }
        if (differ) {
            failures.push(`${label}: ${differ} pixels differ, the first at ` +
                `(${first % want.width}, ${Math.floor(first / want.width)})`);
        }
    }
    if (failures.length) throw new Error(`${failures.length} of ${pictures.length} pictures differ:\n${failures.join('\n')}`);
    console.log(`all ${pictures.length} pictures match`);
});
