// The demo's sets that play, in the page as in the terminal viewer's own
// tests: a click runs what a button does, a hat dropped on the hair snaps
// onto the head, a timer on the page's clock blinks the eyes; the keys of
// the player act; a touch drags as the mouse does; each checked against the
// pictures the demo generator drew.
//
//   node view_play_test.mjs WEB_DIR EXPECTED_DIR
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from "node:path";

import {withPage} from './harness.mjs';
import {readPng} from './png.mjs';
import {canvasPixels, colourAt, drawn, openSet, pagePoint, statusLine} from './view.mjs';

const [webDir, expected] = process.argv.slice(2).map((arg) => path.resolve(arg));
const picture = (name) => readPng(path.join(expected, 'PEL_P', name));
const opened = picture('PEL_PF-0.png'), worn = picture('PEL_PB-0.png');

// Whether the canvas shows at `point` the colour `picture` has there (or at `from`).
async function shows(page, [x, y], picture, from = [x, y]) {
    return colourAt(await canvasPixels(page), x, y) === colourAt(picture, ...from);
}

// Waits until it does (or, with `same` false, until it does not).
async function waitFor(page, what, point, picture, same = true, timeout = 5000, from = point) {
    const until = Date.now() + timeout;
    while (await shows(page, point, picture, from) !== same) {
        if (Date.now() > until) throw new Error(`not within ${timeout} ms: ${what}`);
        await page.waitForTimeout(20);
    }
}

async function click(page, [x, y]) {
    const at = await pagePoint(page, x, y);
    await page.mouse.click(at.x, at.y);
}

const tests = {
    async 'buttons change the top, the counter and the set'(page, origin) {
        const top = [74, 100], counter = [338, 170], arrow = [342, 138];
        await openSet(page, origin, 'collection/PEL_P/PEL_PF.CNF');
        assert.ok(await shows(page, top, opened));
        await click(page, [342, 108]);
        await waitFor(page, 'the other top', top, worn);
        assert.ok(await shows(page, counter, opened));
        await click(page, counter);
        await waitFor(page, 'the counter at 1', counter, opened, false);
        for (let i = 0; i < 3; ++i) await click(page, counter);
        await waitFor(page, 'the counter at 0', counter, opened);
        await click(page, arrow);
        await page.waitForFunction(() => /set 1 /.test(document.querySelector('#viewer .kv-status').textContent));
        // What is mapped is the same in every set: the top is still changed.
        await waitFor(page, 'the top in set 1', [170 + 34, 50 + 80], worn, true, 5000, top);
    },

    async 'a hat dropped on the hair snaps onto the head'(page, origin) {
        const head = [88, 24], hat = [218, 34];
        await openSet(page, origin, 'collection/PEL_P/PEL_PF.CNF');
        const from = await pagePoint(page, ...hat);
        const to = await pagePoint(page, hat[0] - 112, hat[1] + 8);
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(to.x, to.y, {steps: 8});
        await page.waitForTimeout(100);
        assert.equal(await shows(page, head, worn), false, 'held over the hair, it has not snapped yet');
        assert.match(await statusLine(page), /\[#\d+ \S+ \d+ \(\d+, \d+\)\]/, 'the status line names the object held');
        await page.mouse.up();
        await waitFor(page, 'the hat on the head', head, worn);
    },

    async 'a touch presses, drags and lets go as the mouse does'(page, origin) {
        await openSet(page, origin, 'collection/EBR_T/EBR_T.CNF');
        const before = await canvasPixels(page);
        const touch = await page.context().newCDPSession(page);
        await touch.send('Emulation.setTouchEmulationEnabled', {enabled: true, maxTouchPoints: 1});
        const from = await pagePoint(page, 90, 100), to = await pagePoint(page, 150, 110);
        const at = (k) => [{x: from.x + (to.x - from.x) * k / 5, y: from.y + (to.y - from.y) * k / 5}];
        await touch.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: at(0)});
        for (let k = 1; k <= 5; ++k) await touch.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: at(k)});
        await page.waitForFunction(() => /\[#1 TOP\.CEL 0 \(100, 30\)\]/.test(document.querySelector('#viewer .kv-status').textContent));
        await touch.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
        await page.waitForFunction(() => !/\[#1 /.test(document.querySelector('#viewer .kv-status').textContent));
        await drawn(page);
        assert.equal(colourAt(await canvasPixels(page), 150, 110), colourAt(before, 90, 100), 'the top moved');
        await touch.detach();
    },

    async 'a timer closes the eyes and opens them again'(page, origin) {
        const eye = [80, 49];
        await openSet(page, origin, 'collection/PEL_P/PEL_PB.CNF');
        await waitFor(page, 'the eyes shut', eye, worn, false, 3000);
        await waitFor(page, 'the eyes open', eye, worn, true, 2000);
        await waitFor(page, 'the eyes shut again', eye, worn, false, 3000);
    },

    async 'the player keys pick sets, colours, configurations and panels'(page, origin) {
        await openSet(page, origin, 'collection/EBR_T/EBR_T.CNF');
        const cases = [
            {key: '2', status: /^EBR_T\.CNF 1\/2 {2}set 2 /},
            {key: '7', status: /\[no set 7\]/},
            {key: 'c', status: /\[colour group 0 of 0-1\]/},
            {key: 'u', status: /\[(nothing is fixed|\d+ objects? unfixed)\]/},
            {key: 'Tab', status: /^EBR_T2\.CNF 2\/2 /},
            {key: 'Tab', status: /^EBR_T\.CNF 1\/2 /},
        ];
        for (const c of cases) {
            await page.keyboard.press(c.key);
            await page.waitForFunction((source) => new RegExp(source).test(
                document.querySelector('#viewer .kv-status').textContent), c.status.source);
        }
        // ? and e open a panel over the picture; Esc closes it, not the viewer.
        for (const [key, title] of [['?', 'keys'], ['e', 'what could not be used']]) {
            await page.keyboard.press(key);
            await page.waitForSelector('#viewer .kv-panel:not([hidden])');
            assert.equal(await page.textContent('#viewer .kv-panel h2'), title);
            await page.keyboard.press('Escape');
            await page.waitForSelector('#viewer .kv-panel', {state: 'hidden'});
        }
        // s downloads the playfield as shown, named as the terminal viewer names it.
        // (Set 2 shows its own colour group again after c.)
        await page.keyboard.press('2');
        await drawn(page);
        const shown = await canvasPixels(page);
        const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('s')]);
        assert.equal(download.suggestedFilename(), 'EBR_T-2-1.png');
        const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kiss-web-'));
        const saved = path.join(folder, download.suggestedFilename());
        await download.saveAs(saved);
        const file = readPng(saved);
        fs.rmSync(folder, {recursive: true});
        assert.deepEqual([file.width, file.height], [shown.width, shown.height]);
        assert.ok(Buffer.from(file.rgba).equals(Buffer.from(shown.rgba)), 'the saved picture is the one shown');
        await page.keyboard.press('q');
        await page.waitForFunction(() => document.body.dataset.menu === 'closed');
    },

    async 'an opening begun while another reads is shown, and both settle when it closes'(page, origin) {
        await openSet(page, origin, 'collection/G_ALL.CNF');
        await page.keyboard.press('q');
        await page.evaluate(async () => {
            const viewer = await import('./viewer.js');
            window.settled = [];
            document.body.dataset.ready = '';
            for (const path of ['collection/PEL_P/', 'collection/EBR_T/'])
                viewer.open(path).then(() => window.settled.push(path));
        });
        await page.waitForFunction(() => document.body.dataset.ready === '1');
        assert.match(await statusLine(page), /^EBR_T\.CNF /);
        await page.waitForTimeout(100);
        assert.deepEqual(await page.evaluate(() => window.settled), [], 'neither settles while it is open');
        await page.keyboard.press('q');
        await page.waitForFunction(() => window.settled.length === 2);
    },
};

await withPage(webDir, async ({page, origin}) => {
    for (const [name, test] of Object.entries(tests)) {
        try {
            await test(page, origin);
        } catch (error) {
            error.message = `${name}: ${error.message}`;
            throw error;
        }
        console.log(`ok: ${name}`);
    }
});
