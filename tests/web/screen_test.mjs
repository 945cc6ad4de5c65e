// The page's console screen on what the menu's own pages do not show: bytes
// that arrive in pieces, the edges of the 80 by 25 cells, sequences it does
// not act on. Each case: the writes, in order, and the rows that are not
// blank afterwards.
//
//   node screen_test.mjs WEB_DIR
import assert from 'node:assert/strict';
import path from 'node:path';

import {withPage} from './harness.mjs';

const webDir = path.resolve(process.argv[2]);

const text = (s) => Array.from(Buffer.from(s, 'latin1'));
const a = 'a'.repeat(79);

const cases = [
    {name: 'a two-byte character in two writes', writes: [[0x82], [0xa0, 0x41]], rows: {0: 'あA'}},
    {name: 'a half-width katakana takes one cell', writes: [[0xb1, 0x41]], rows: {0: 'ｱA'}},
    {name: 'the erase in three writes homes the cursor', writes: [text('abc\nde'), [0x1b], text('[2'), text('Jx')],
        rows: {0: 'x'}},
    {name: 'other sequences are passed over', writes: [text('a\x1b[1mb\x1b[Hc')], rows: {0: 'abc'}},
    {name: 'the 81st column starts the next row', writes: [text(a + 'bc')], rows: {0: a + 'b', 1: 'c'}},
    {name: 'a two-byte character never splits over two rows', writes: [text(a), [0x82, 0xa0]],
        rows: {0: a + ' ', 1: 'あ'}},
    {name: 'a tab goes to the next multiple of 8, past the last to the next row',
        writes: [text('a\tb\n' + 'x'.repeat(75) + '\ty')], rows: {0: 'a       b', 1: 'x'.repeat(75), 2: 'y'}},
    {name: 'a carriage return goes back to the row start', writes: [text('abc\rX')], rows: {0: 'Xbc'}},
    {name: 'the 26th row scrolls the screen up',
        writes: [text(Array.from({length: 26}, (_, i) => `${i + 1}\n`).join(''))],
        rows: Object.fromEntries(Array.from({length: 24}, (_, i) => [i, String(i + 3)]))},
];

function padded(row) {
    // A two-cell character counts twice towards the 80 columns.
    const cells = [...row].reduce((n, c) => n + (c.charCodeAt(0) >= 0x3000 && c.charCodeAt(0) < 0xff61 ? 2 : 1), 0);
    return row + ' '.repeat(80 - cells);
}

await withPage(webDir, async ({page, origin}) => {
    await page.goto(`${origin}/nothing-here`);
    for (const c of cases) {
        const rows = await page.evaluate(async (writes) => {
            const screens = await import('/screen.js');
            const element = document.createElement('div');
            document.body.replaceChildren(element);
            const screen = screens.createScreen(element);
            for (const bytes of writes) screens.write(screen, new Uint8Array(bytes));
            const shown = [...element.children].map((row) => row.textContent);
            return {kept: screens.rowTexts(screen), shown};
        }, c.writes);
        const expected = Array.from({length: 25}, (_, i) => padded(c.rows[i] ?? ''));
        assert.deepEqual(rows.kept, expected, c.name);
        assert.deepEqual(rows.shown, expected, `${c.name}: as shown`);
    }
    console.log(`ok: ${cases.length} cases`);
});
