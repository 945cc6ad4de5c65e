// Figures for the viewer in the page: the page's work for one drag step and
// for one step of an FKiSS animation, as the viewer times it itself (its
// frame: the move or the alarm's changes composed, the changed rectangle
// put on the canvas, the status line; and the round of alarms before it).
//
//   node bench/web_view.mjs [BUILD_WEB_DIR]     (default: build-web)
//
// - drag: the demo's EBR_T.CNF, its top (the largest object that moves)
//   pressed and dragged 4 pixels at a time, one step a frame, STEPS steps;
// - animation: a copy of EBR_T whose script moves the top 4 pixels right
//   and back on timers of 20 ms, opened from the page's folder input, for
//   SECONDS seconds; a step is a round of alarms and the frame that draws it.
// Medians, with the 90th percentile and the largest.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {launch, prerequisites, serve} from '../tests/web/harness.mjs';

const buildDir = path.resolve(process.argv[2] || 'build-web');
const webDir = path.join(buildDir, 'web');
const steps = Number(process.env.STEPS || 200);
const seconds = Number(process.env.SECONDS || 5);
const here = path.dirname(new URL(import.meta.url).pathname);
const demo = path.join(here, '..', 'demo');

function quantile(values, q) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function summary(values) {
    const f = (v) => v.toFixed(2);
    return `median ${f(quantile(values, 0.5))} ms, 90% ${f(quantile(values, 0.9))} ms, ` +
        `most ${f(Math.max(...values))} ms (${values.length})`;
}

const timings = (page) => page.evaluate(async () => (await import('./viewer.js')).timings());
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function dragSteps(page, origin) {
    await page.goto(`${origin}/index.html?cnf=collection/EBR_T/EBR_T.CNF`);
    await page.waitForFunction(() => document.body.dataset.ready === '1');
    const at = (x, y) => page.evaluate(([px, py]) => {
        const canvas = document.getElementById('playfield');
        const r = canvas.getBoundingClientRect();
        return {x: r.left + (px + 0.5) * r.width / canvas.width, y: r.top + (py + 0.5) * r.height / canvas.height};
    }, [x, y]);
    const top = [90, 100];
    const from = await at(...top);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await nextFrame(page);
    const held = await page.textContent('#viewer .kv-status');
    if (!/\[#1 TOP\.CEL /.test(held)) throw new Error(`the top is not held: ${held}`);
    const before = (await timings(page)).frame.length;
    for (let i = 1; i <= steps; ++i) {
        const dx = 4 * (i % 40 < 20 ? i % 20 : 20 - i % 20);
        const to = await at(top[0] + dx, top[1]);
        await page.mouse.move(to.x, to.y);
        await nextFrame(page);
    }
    await page.mouse.up();
    return (await timings(page)).frame.slice(before);
}

async function animationSteps(page, origin) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kiss-web-bench.'));
    const set = path.join(dir, 'EBR_T');
    fs.cpSync(path.join(demo, 'EBR_T'), set, {recursive: true});
    fs.rmSync(path.join(set, 'EBR_T2.CNF'));
    const top = fs.readFileSync(path.join(set, 'EBR_T.CNF'), 'latin1').match(/^#(\d+)(\.\d+)? TOP\.CEL/mi);
    fs.appendFileSync(path.join(set, 'EBR_T.CNF'), [
        ';@EventHandler', ';@initialize() timer(1, 20)',
        `;@alarm(1) move(#${top[1]}, 4, 0) timer(2, 20)`, `;@alarm(2) move(#${top[1]}, -4, 0) timer(1, 20)`, '',
    ].join('\r\n'));
    try {
        await page.goto(`${origin}/index.html?cnf=collection/G_ALL.CNF`);
        await page.waitForFunction(() => document.body.dataset.ready === '1');
        await page.evaluate(() => {
            document.body.dataset.ready = '';
        });
        await page.setInputFiles('#open-folder', set);
        await page.waitForFunction(() => document.body.dataset.ready === '1');
        const before = await timings(page);
        await page.waitForTimeout(seconds * 1000);
        const after = await timings(page);
        const alarms = after.alarm.slice(before.alarm.length), frames = after.frame.slice(before.frame.length);
        return {alarms, frames};
    } finally {
        fs.rmSync(dir, {recursive: true, force: true});
    }
}

const {chromium, playwright} = await prerequisites(webDir);
const {server, origin} = await serve(webDir);
const browser = await launch(playwright, chromium);
try {
    const page = await browser.newPage();
    console.log(`page: ${webDir}; browser: ${chromium} ${browser.version()}`);
    console.log(`drag step (EBR_T.CNF's top, 4 px a frame): ${summary(await dragSteps(page, origin))}`);
    const {alarms, frames} = await animationSteps(page, origin);
    console.log(`animation, a round of alarms: ${summary(alarms)}`);
    console.log(`animation, the frame that draws it: ${summary(frames)}`);
} finally {
    await browser.close();
    server.close();
}
