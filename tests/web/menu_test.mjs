// The menu in the page against the native menu, in a real browser: for the
// same lines typed, the page's screen shows what the console shows of the
// native menu's output, each set opens in the page's viewer with the
// argument the native menu hands to its viewer, and the bytes the menu
// writes are the native menu's, byte for byte.
//
//   node menu_test.mjs WEB_DIR NATIVE_KISSMENU
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {skip, withPage} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [webDir, nativeMenu] = process.argv.slice(2).map((arg) => arg && path.resolve(arg));

// Each step: the keys typed, and whether the viewer is open after them.
// `null` keys: the page as it loads, the title set open first. The native
// menu reads its lines from a pipe, where a launch drops nothing; `native`
// is what it reads there to do what the page's console does with `keys`.
const steps = [
    {keys: null, viewer: true},                  // the title set, before any page
    {keys: 'q', viewer: false},                  // closed: page 1
    {keys: '0 0\n', viewer: false},              // two turns on one line: page 3
    {keys: '0\n', viewer: false},                // round to page 1
    {keys: '12\n', viewer: true},                // a set of the page shown
    {keys: ['5', 'q'], viewer: false},           // a key for the viewer, not the menu; the same page again
    {keys: '0\n', viewer: false},                // page 2
    {keys: '30\n', viewer: true},                // a set of another page
    {keys: 'Escape', viewer: false},             // page 2 again
    {keys: '3 5\n', native: '3\n', viewer: true},  // a launch drops the rest of its line
    {keys: 'q', viewer: false},
    {keys: '50x\b\n', native: '50\n', viewer: false},  // Backspace; no such set: the same page
    {keys: '99\n', viewer: false, ended: true},  // the end, the page left as it was
    {keys: '1\n', native: '', viewer: false, ended: true},  // nothing typed after the end
];

// The lines the native menu reads for the steps up to `last`: the keys that
// close a viewer belong to the viewer, not to the menu.
function menuInput(last) {
    return steps.slice(0, last + 1)
        .filter((step) => typeof step.keys === 'string' && step.keys.endsWith('\n'))
        .map((step) => step.native ?? step.keys).join('');
}

// The native menu in a collection whose KISS records its argument and ends.
function runNative(input) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kissmenu-web-'));
    try {
        fs.writeFileSync(path.join(dir, 'KISS'), '#!/bin/sh\nprintf "%s\\n" "$1" >> launched\n',
            {mode: 0o755});
        const result = spawnSync(nativeMenu, [], {cwd: dir, input, timeout: 20000});
        assert.equal(result.status, 0, `the native menu failed: ${result.error || result.stderr}`);
        const log = path.join(dir, 'launched');
        const launched = fs.existsSync(log)
            ? fs.readFileSync(log, 'latin1').split('\n').filter(Boolean) : [];
        return {output: result.stdout, launched};
    } finally {
        fs.rmSync(dir, {recursive: true, force: true});
    }
}

function consoleRows(bytes) {
    const python = spawnSync('sh', [path.join(here, '..', 'with_pyte.sh'), path.join(here, 'grid.py')],
        {input: bytes});
    if (python.status === 77) skip('no python3 with pyte (Debian: python3-pyte)');
    assert.equal(python.status, 0, String(python.stderr));
    return JSON.parse(python.stdout.toString('utf8'));
}

// What the person sees of the last line typed, once the menu has ended.
function withEcho(bytes, typed) {
    return Buffer.concat([bytes, Buffer.from(typed, 'latin1')]);
}

// A string is typed a character at a time; a list holds key names.
async function type(page, keys) {
    if (Array.isArray(keys) || keys === 'q' || keys === 'Escape') {
        for (const key of [keys].flat()) await page.keyboard.press(key);
        return;
    }
    const names = {'\n': 'Enter', '\b': 'Backspace'};
    for (const key of keys) await page.keyboard.press(names[key] ?? key);
}

async function waitForStep(page, step, waitsBefore) {
    if (step.viewer) {
        await page.waitForFunction(() => document.body.dataset.menu === 'viewer' &&
            document.body.dataset.ready === '1');
    } else if (step.ended) {
        await page.waitForFunction(() => document.body.dataset.menu === 'ended');
    } else {
        await page.waitForFunction((before) => document.body.dataset.menu === 'reading' &&
            Number(document.body.dataset.menuWaits) > before, waitsBefore);
    }
}

if (!nativeMenu || !fs.existsSync(nativeMenu)) skip(`no native menu at ${nativeMenu}`);

function pageBytes(page) {
    return page.evaluate(() => Array.from(window.kissmenu.written())).then(Buffer.from);
}

await withPage(webDir, async ({page, origin}) => {
    await page.goto(`${origin}/index.html`);
    // What the native menu had written when it last waited at its prompt:
    // a launch writes nothing more, so a viewer opens on exactly these.
    let before = Buffer.alloc(0);
    for (let i = 0; i < steps.length; ++i) {
        const step = steps[i];
        const what = `step ${i} (${JSON.stringify(step.keys)})`;
        const waitsBefore = await page.evaluate(() => Number(document.body.dataset.menuWaits || 0));
        if (step.keys) await type(page, step.keys);
        await waitForStep(page, step, waitsBefore);

        const native = runNative(menuInput(i));
        const opened = await page.evaluate(() => window.kissmenu.opened);
        assert.deepEqual(opened, native.launched.map((arg) =>
            ({path: 'collection/' + arg.replaceAll('\\', '/'), set: null})), `${what}: the sets opened`);
        const written = await pageBytes(page);
        if (step.viewer) {
            assert.ok(written.equals(before), `${what}: the bytes written before the viewer`);
            continue;
        }
        assert.ok(written.equals(native.output),
            `${what}: the bytes written, ${written.length} in the page, ${native.output.length} natively`);
        before = native.output;

        const expected = consoleRows(step.ended ? withEcho(native.output, '99\n') : native.output);
        const rows = await page.evaluate(() => window.kissmenu.rows());
        const screen = await page.$$eval('#screen .row', (divs) => divs.map((div) => div.textContent));
        assert.deepEqual(rows, expected, `${what}: the screen`);
        assert.deepEqual(screen, expected, `${what}: the screen as the page shows it`);
    }

    // A phone's keyboard puts its text in without keys: a tap on the screen,
    // the text alone, then its Enter. Ctrl-D on an empty line ends the input, as at
    // a terminal: the menu ends with what it wrote for the lines before.
    await page.goto(`${origin}/index.html`);
    await waitForStep(page, steps[0], 0);
    await page.keyboard.press('q');
    await waitForStep(page, {}, 0);
    await page.click('#screen');
    await page.keyboard.insertText('0');
    await page.keyboard.press('Enter');
    await waitForStep(page, {}, 1);
    await page.keyboard.press('Control+d');
    await waitForStep(page, {ended: true});
    assert.ok((await pageBytes(page)).equals(runNative('0\n').output), 'Ctrl-D: the bytes written');

    // A viewer that fails is a command that could not run: the menu goes on
    // at once, as the native menu does when its viewer cannot start.
    await page.route('**/viewer.js', (route) => route.fulfill({
        contentType: 'text/javascript',
        body: 'export function open() { return Promise.reject(new Error("no viewer")); }\n' +
            'export function isOpen() { return false; }\n',
    }));
    await page.goto(`${origin}/index.html`);
    await waitForStep(page, {}, 0);
    await type(page, '12\n');
    await waitForStep(page, {}, 1);
    assert.ok((await pageBytes(page)).equals(runNative('12\n').output), 'a failing viewer: the bytes written');
    console.log(`ok: ${steps.length} steps, ${before.length} bytes as the native menu's; text without keys, Ctrl-D, a failing viewer`);
});
