// Which of the menu and the viewer the page starts, from its address: the
// menu of collection/ by default, a configuration straight in the viewer with
// `?cnf=PATH[&set=N]`, N one digit; the viewer's canvas shown and the menu's
// screen hidden while the viewer is open, and q closing it.
//
//   node page_test.mjs WEB_DIR
import assert from 'node:assert/strict';
import path from 'node:path';

import {withPage} from './harness.mjs';

const webDir = path.resolve(process.argv[2]);

const cases = [
    {query: '', opened: {path: 'collection/Y_ETC/Y_TITLE.CNF', set: null}, menu: true},
    {query: '?cnf=collection/EBR_T/', opened: {path: 'collection/EBR_T/', set: null}},
    {query: '?cnf=collection/G_ALL.CNF&set=1', opened: {path: 'collection/G_ALL.CNF', set: 1}},
    {query: '?cnf=collection/G_ALL.CNF&set=12', opened: {path: 'collection/G_ALL.CNF', set: null}},
    {query: '?set=2&cnf=collection/Y_ETC/Y_TITLE.CNF',
        opened: {path: 'collection/Y_ETC/Y_TITLE.CNF', set: 2}},
];

function visible(page, selector) {
    return page.$eval(selector, (element) => element.checkVisibility());
}

await withPage(webDir, async ({page, origin}) => {
    for (const c of cases) {
        const what = `index.html${c.query}`;
        await page.goto(`${origin}/index.html${c.query}`);
        await page.waitForFunction(() => document.body.dataset.ready === '1');
        assert.deepEqual(await page.evaluate(() => window.kissmenu.opened), [c.opened], what);
        assert.equal(await visible(page, '#playfield'), true, `${what}: the playfield shown`);
        assert.equal(await visible(page, '#screen'), false, `${what}: the menu's screen hidden`);

        await page.keyboard.press('q');
        const after = c.menu ? 'reading' : 'closed';
        await page.waitForFunction((state) => document.body.dataset.menu === state, after);
        assert.equal(await visible(page, '#playfield'), false, `${what}: the playfield once closed`);
        assert.equal(await visible(page, '#screen'), Boolean(c.menu), `${what}: the menu once closed`);
    }
    console.log(`ok: ${cases.length} addresses`);
});
