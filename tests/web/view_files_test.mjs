// Addresses that name nothing the page can open are refused on the page.
// A person's own sets, opened from the page's file inputs and read in the
// page: a set's folder (picked, and dropped on the page), a ZIP (picked, and
// dropped) and an LZH (-lh5-) of it show as the collection's set does, as
// does a set picked from the list a dropped collection gives; a file named
// in Japanese is found by its Shift-JIS name; hostile archives (a member
// that unpacks far past what its header says, one named ../, cels past the
// doll's budget, no archive at all) are refused or left out with a message
// on the page, and the page opens the next set as before.
//
//   node view_files_test.mjs WEB_DIR DEMO_DIR EXPECTED_DIR
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {skip, withPage} from './harness.mjs';
import {readPng} from './png.mjs';
import {canvasPixels} from './view.mjs';

const [webDir, demo, expected] = process.argv.slice(2).map((arg) => path.resolve(arg));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kiss-web-files.'));
process.on('exit', () => fs.rmSync(work, {recursive: true, force: true}));

const set = path.join(demo, 'EBR_T');
const members = fs.readdirSync(set).sort();

// A ZIP archive made by Python's zipfile, of [name, bytes].
function makeZip(file, entries) {
    const script = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in json.load(sys.stdin):
        z.writestr(zipfile.ZipInfo(name), bytes.fromhex(data), zipfile.ZIP_DEFLATED)
`;
    const input = JSON.stringify(entries.map(([name, data]) => [name, data.toString('hex')]));
    const done = spawnSync('python3', ['-c', script, file], {input});
    if (done.error) skip('no python3 to make the ZIP archives');
    assert.equal(done.status, 0, String(done.stderr));
}

const setFiles = members.map((name) => [name, fs.readFileSync(path.join(set, name))]);

// A cel of palette indices: its 32-byte header, then `rows` bytes.
function cel(width, height, rows) {
    const header = Buffer.alloc(32);
    header.write('KiSS', 0, 'latin1');
    header[4] = 0x20;
    header[5] = 8;
    header.writeUInt16LE(width, 8);
    header.writeUInt16LE(height, 10);
    return Buffer.concat([header, rows]);
}

async function openArchive(page, file) {
    await page.evaluate(() => {
        document.body.dataset.ready = '';
    });
    await page.setInputFiles('#open-archive', file);
}

async function shownSet(page) {
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    const got = await canvasPixels(page);
    const want = readPng(path.join(expected, 'EBR_T', 'EBR_T-0.png'));
    assert.deepEqual([got.width, got.height], [want.width, want.height]);
    const same = got.rgba.every((v, i) => i % 4 === 3 || v === want.rgba[i]);
    assert.ok(same, 'the set as the terminal viewer draws it');
}

async function problems(page) {
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    await page.keyboard.press('e');
    await page.waitForSelector('#viewer .kv-panel:not([hidden])');
    const text = await page.textContent('#viewer .kv-panel pre');
    await page.keyboard.press('Escape');
    return text;
}

async function refusal(page) {
    await page.waitForSelector('#kv-message:not([hidden])');
    return page.textContent('#kv-message');
}

const zip = path.join(work, 'EBR_T.ZIP');
makeZip(zip, setFiles);
const lzh = path.join(work, 'ebr_t.lzh');
if (spawnSync('jlha', ['a', lzh, ...members], {cwd: set}).status !== 0 || !fs.existsSync(lzh))
    skip('no jlha to make the LZH archive (Debian: jlha-utils)');
assert.equal(fs.readFileSync(lzh).toString('latin1', 2, 7), '-lh5-', 'jlha packs -lh5-');

// Hostile archives, each with the page's message or problem it gives.
const cnf = Buffer.from('(64,64)\r\n%COLOURS.KCF\r\n#0 SMALL.CEL\r\n#1 EVIL.CEL\r\n$0 0,0 8,8\r\n', 'latin1');
const colours = fs.readFileSync(path.join(set, 'COLOURS.KCF'));
const small = cel(10, 10, Buffer.alloc(100, 1));
// SMALL.CEL's header says 10x10; the member unpacks to 256 MiB more.
const bomb = path.join(work, 'bomb.zip');
{
    const script = `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("DOLL.CNF", open(sys.argv[2], "rb").read())
    z.writestr("COLOURS.KCF", open(sys.argv[3], "rb").read())
    with z.open("SMALL.CEL", "w", force_zip64=True) as f:
        f.write(open(sys.argv[4], "rb").read())
        block = bytes(1 << 20)
        for _ in range(256):
            f.write(block)
`;
    fs.writeFileSync(path.join(work, 'doll.cnf'), Buffer.from('(64,64)\r\n%COLOURS.KCF\r\n#0 SMALL.CEL\r\n$0 0,0\r\n', 'latin1'));
    fs.writeFileSync(path.join(work, 'colours.kcf'), colours);
    fs.writeFileSync(path.join(work, 'small.cel'), small);
    const done = spawnSync('python3', ['-c', script, bomb, path.join(work, 'doll.cnf'),
        path.join(work, 'colours.kcf'), path.join(work, 'small.cel')]);
    assert.equal(done.status, 0, String(done.stderr));
}
const dotdot = path.join(work, 'dotdot.zip');
makeZip(dotdot, [['DOLL.CNF', cnf], ['COLOURS.KCF', colours], ['SMALL.CEL', small], ['../EVIL.CEL', small]]);
const budget = path.join(work, 'budget.zip');
{
    // Eight cels whose headers say 4096x4096, in zeros that pack small.
    let text = '(4096,4096)\r\n%COLOURS.KCF\r\n';
    const entries = [['COLOURS.KCF', colours]];
    for (let i = 0; i < 8; ++i) {
        text += `#${i} Z${i}.CEL\r\n`;
        entries.push([`Z${i}.CEL`, Buffer.concat([cel(4096, 4096, Buffer.alloc(0)), Buffer.alloc(4096 * 4096)])]);
    }
    makeZip(budget, [['DOLL.CNF', Buffer.from(text + '$0\r\n', 'latin1')], ...entries]);
}
// A folder whose cel has a Japanese name, which the configuration writes in
// Shift-JIS and the browser gives in Unicode.
const japanese = path.join(work, 'JP');
fs.mkdirSync(japanese);
fs.writeFileSync(path.join(japanese, 'DOLL.CNF'),
    Buffer.concat([Buffer.from('(64,64)\r\n%COLOURS.KCF\r\n#0 ', 'latin1'), Buffer.from([0x83, 0x41]),
        Buffer.from('.CEL\r\n$0 0,0\r\n', 'latin1')]));
fs.writeFileSync(path.join(japanese, 'COLOURS.KCF'), colours);
fs.writeFileSync(path.join(japanese, '\u30a2.CEL'), small);
const notArchive = path.join(work, 'text.lzh');
fs.writeFileSync(notArchive, 'not an archive at all\n');

// Addresses the page refuses as kissmenu-view refuses the same paths.
const refusedAddresses = [
    ['collection/NOPE.CNF', /^Not opened: collection\/NOPE\.CNF: missing$/],
    ['collection/NOPE/', /^Not opened: collection\/NOPE: holds no \.cnf file$/],
    ['collection/EBR_T/EBR_T.CNF&set=7', /has no set 7$/],
    ['collection/X.LZH', /^Not opened: collection\/X\.LZH: missing$/],
];

await withPage(webDir, async ({page, origin}) => {
    for (const [address, message] of refusedAddresses) {
        await page.goto(`${origin}/index.html?cnf=${address}`);
        assert.match(await refusal(page), message, address);
    }
    await page.goto(`${origin}/index.html?cnf=collection/G_ALL.CNF`);
    await page.waitForFunction(() => document.body.dataset.ready === '1');

    // The folder, the ZIP and the LZH.
    await page.evaluate(() => {
        document.body.dataset.ready = '';
    });
    await page.setInputFiles('#open-folder', set);
    await shownSet(page);
    for (const file of [zip, lzh]) {
        await openArchive(page, file);
        await shownSet(page);
    }
    // A set's folder dropped on the page opens at once; the collection's
    // folder lists its sets, and the one picked opens.
    const drag = await page.context().newCDPSession(page);
    const drop = async (folder) => {
        await page.evaluate(() => {
            document.body.dataset.ready = '';
        });
        const data = {items: [], files: [folder], dragOperationsMask: 1};
        for (const type of ['dragEnter', 'dragOver', 'drop'])
            await drag.send('Input.dispatchDragEvent', {type, x: 20, y: 20, data});
    };
    await drop(set);
    await shownSet(page);
    await drop(demo);
    await page.click(`#viewer .kv-choices button:text-is("${path.basename(demo)}/EBR_T")`);
    await shownSet(page);
    await drag.detach();

    // An archive dropped on the page.
    await page.evaluate(async ([name, base64]) => {
        document.body.dataset.ready = '';
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], name));
        document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }, [path.basename(zip), fs.readFileSync(zip).toString('base64')]);
    await shownSet(page);
    await page.evaluate(() => {
        document.body.dataset.ready = '';
    });
    await page.setInputFiles('#open-folder', japanese);
    assert.equal(await problems(page), 'Everything in the configuration was used.', 'a Japanese name');

    const cases = [
        {file: bomb, problem: null},
        {file: dotdot, problem: /EVIL\.CEL: missing/},
        {file: budget, problem: /past the doll's 256 MiB/},
        {file: notArchive, refusal: /^Not opened: text\.lzh: /},
    ];
    for (const c of cases) {
        await openArchive(page, c.file);
        if (c.refusal) {
            assert.match(await refusal(page), c.refusal, path.basename(c.file));
        } else if (c.problem) {
            assert.match(await problems(page), c.problem, path.basename(c.file));
        } else {
            // What it unpacks to past its header is never read: the cel shows.
            const text = await problems(page);
            assert.equal(text, 'Everything in the configuration was used.', path.basename(c.file));
        }
        // The page opens the next set as before.
        await openArchive(page, zip);
        await shownSet(page);
    }
    console.log(`ok: folders picked and dropped, a collection dropped, a ZIP picked and dropped, an LZH and ${cases.length} hostile archives`);
});
