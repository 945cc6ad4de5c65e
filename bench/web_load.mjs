// Figures for the page: the time from navigation to the first picture of the
// demo's title set (the page setting document.body.dataset.ready to "1"),
// cold (each load in a fresh browser context, nothing cached) and warm (the
// same context loading again, the browser asking the server whether its
// copies are still good), the median of LOADS loads each; and the gzipped
// size of the page's files (the collection left out) with and without the
// archive reader.
//
//   node bench/web_load.mjs [BUILD_WEB_DIR]     (default: build-web)
//
// The page is served from 127.0.0.1 by the tests' server, which answers as a
// plain static server does (ETag, 304 for an unchanged file). The browser is
// started once; its start is in no figure. LOADS changes the count (20).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {spawnSync} from 'node:child_process';

import {launch, prerequisites, serve} from '../tests/web/harness.mjs';

const buildDir = path.resolve(process.argv[2] || 'build-web');
const webDir = path.join(buildDir, 'web');
const loads = Number(process.env.LOADS || 20);

// Recorded in the page itself, from its navigation's start: when the menu
// has asked for the title set, and when its first picture is drawn.
function recordReady() {
    new MutationObserver(() => {
        const data = document.body ? document.body.dataset : {};
        if (data.menu === 'viewer' && window.askedAt === undefined) window.askedAt = performance.now();
        if (data.ready === '1' && window.readyAt === undefined) window.readyAt = performance.now();
    }).observe(document, {attributes: true, subtree: true, attributeFilter: ['data-ready', 'data-menu']});
}

async function loadOnce(context, origin) {
    const page = context.pages()[0] || await context.newPage();
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => window.readyAt !== undefined, null, {timeout: 30000});
    return page.evaluate(() => ({asked: window.askedAt, ready: window.readyAt}));
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function summary(values) {
    const f = (v) => v.toFixed(1);
    return `median ${f(median(values))} ms (min ${f(Math.min(...values))}, max ${f(Math.max(...values))}, ${values.length} loads)`;
}

async function loadTimes(browser, origin) {
    const cold = [];
    for (let i = 0; i < loads; ++i) {
        const context = await browser.newContext();
        await context.addInitScript(recordReady);
        cold.push(await loadOnce(context, origin));
        await context.close();
    }
    const context = await browser.newContext();
    await context.addInitScript(recordReady);
    await loadOnce(context, origin);
    const warm = [];
    for (let i = 0; i < loads; ++i) warm.push(await loadOnce(context, origin));
    await context.close();
    return {cold, warm};
}

// The page's own files: everything in the folder but the collection.
function pageFiles(dir) {
    return fs.readdirSync(dir, {withFileTypes: true})
        .filter((entry) => entry.isFile()).map((entry) => path.join(dir, entry.name));
}

function gzipped(file) {
    return zlib.gzipSync(fs.readFileSync(file), {level: 9}).length;
}

function sizes() {
    const files = pageFiles(webDir);
    const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
    const total = files.reduce((n, file) => n + gzipped(file), 0);
    const raw = files.reduce((n, file) => n + fs.statSync(file).size, 0);
    console.log(`page's files, gzip -9: ${kib(total)} in ${files.length} files (${kib(raw)} as they are)`);
    for (const file of files)
        console.log(`  ${path.basename(file)}: ${kib(gzipped(file))} (${kib(fs.statSync(file).size)})`);

    // The viewer without the archive reader is a target of its own.
    const built = spawnSync('cmake', ['--build', buildDir, '--target', 'kissview-dirs'], {stdio: 'ignore'});
    const dirsOnly = path.join(buildDir, 'web-dirs');
    if (built.status !== 0 || !fs.existsSync(path.join(dirsOnly, 'kissview-dirs.wasm'))) {
        console.log('without the archive reader: not measured (no kissview-dirs target in this build)');
        return;
    }
    const withReader = ['kissview.js', 'kissview.wasm'].map((name) => path.join(webDir, name));
    const withoutReader = ['kissview-dirs.js', 'kissview-dirs.wasm'].map((name) => path.join(dirsOnly, name));
    const sum = (list) => list.reduce((n, file) => n + gzipped(file), 0);
    const without = total - sum(withReader) + sum(withoutReader);
    console.log(`the same without the archive reader: ${kib(without)}`);
}

const {chromium, playwright} = await prerequisites(webDir);
const {server, origin} = await serve(webDir);
const browser = await launch(playwright, chromium);
try {
    console.log(`page: ${webDir}; browser: ${chromium} ${browser.version()}`);
    const {cold, warm} = await loadTimes(browser, origin);
    for (const [name, times] of [['cold', cold], ['warm', warm]]) {
        console.log(`${name} load to the first picture: ${summary(times.map((t) => t.ready))}`);
        console.log(`  of it to the title set asked for by the menu: ${summary(times.map((t) => t.asked))}`);
    }
    sizes();
} finally {
    await browser.close();
    server.close();
}
