// What every page test needs: the page's folder served on 127.0.0.1 only,
// the system's Chromium driven by playwright-core, and a check that no
// request leaves the page's origin. A test whose tools are missing exits 77,
// which ctest reports as skipped, saying what is missing.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export const skipped = 77;

export function skip(reason) {
    console.log(`SKIP: ${reason}`);
    process.exit(skipped);
}

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript',
    '.mjs': 'text/javascript',
    '.css': 'text/css',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.json': 'application/json',
};

// Serves `root` read-only; a path that leads out of it is not found.
export function serve(root) {
    const base = path.resolve(root);
    const server = http.createServer((request, response) => {
        let file;
        try {
            file = path.resolve(base, '.' + decodeURIComponent(new URL(request.url, 'http://x').pathname));
        } catch {
            file = null;  // a malformed address names no file
        }
        const inside = file !== null && (file === base || file.startsWith(base + path.sep));
        const target = inside && fs.existsSync(file) && fs.statSync(file).isDirectory()
            ? path.join(file, 'index.html') : file;
        if (!inside || !fs.existsSync(target) || !fs.statSync(target).isFile()) {
            response.writeHead(404, {'Content-Type': 'text/plain'});
            response.end('not found\n');
            return;
        }
        // As a plain static server does: the browser keeps what it fetched and
        // asks again each time, and an unchanged file is not sent twice.
        const stat = fs.statSync(target);
        const tag = `"${stat.size}-${Math.floor(stat.mtimeMs)}"`;
        if (request.headers['if-none-match'] === tag) {
            response.writeHead(304, {ETag: tag});
            response.end();
            return;
        }
        response.writeHead(200, {
            'Content-Type': types[path.extname(target).toLowerCase()] || 'application/octet-stream',
            'Cache-Control': 'no-cache',
            ETag: tag,
        });
        fs.createReadStream(target).pipe(response);
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => {
            resolve({server, origin: `http://127.0.0.1:${server.address().port}`});
        });
    });
}

// The first chromium on PATH, or the one KISSMENU_CHROMIUM names.
export function findChromium() {
    if (process.env.KISSMENU_CHROMIUM) return process.env.KISSMENU_CHROMIUM;
    const names = ['chromium', 'chromium-browser', 'chromium-headless-shell'];
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        for (const name of names) {
            const candidate = path.join(dir || '.', name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {
                // not here
            }
        }
    }
    return null;
}

// Without the background services off, Chromium tries the network at every
// start; the machine's closed network then refuses it many times over.
const chromiumFlags = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
];

// The prerequisites of a page test, each a reason to skip when missing.
export async function prerequisites(webDir) {
    if (!fs.existsSync(path.join(webDir, 'index.html')))
        skip(`the page is not built in ${webDir} (needs emscripten: apt-get install emscripten)`);
    const chromium = findChromium();
    if (!chromium) skip('no chromium on PATH (Debian: apt-get install chromium)');
    let playwright;
    try {
        playwright = await import('playwright-core');
    } catch {
        skip('playwright-core is not installed (npm ci in tests/web; sh tools/setup.sh test does it)');
    }
    return {chromium, playwright: playwright.default || playwright};
}

// The system's Chromium, headless, as the tests start it.
export function launch(playwright, chromium) {
    return playwright.chromium.launch({
        executablePath: chromium, headless: true, args: chromiumFlags, timeout: 60000,
    });
}

// Runs `body` with a fresh page of a fresh browser on the served folder;
// fails when the page threw, or asked for anything outside its origin.
export async function withPage(webDir, body) {
    const {chromium, playwright} = await prerequisites(webDir);
    const {server, origin} = await serve(webDir);
    const browser = await launch(playwright, chromium);
    const offsite = [];
    const errors = [];
    try {
        const context = await browser.newContext();
        await context.route((url) => url.origin !== origin, (route) => {
            offsite.push(route.request().url());
            return route.abort();
        });
        const page = await context.newPage();
        page.setDefaultTimeout(20000);
        page.on('pageerror', (error) => errors.push(String(error)));
        await body({page, origin});
        if (errors.length) throw new Error(`the page threw: ${errors.join('; ')}`);
        if (offsite.length) throw new Error(`requests left the page's origin: ${offsite.join(', ')}`);
    } finally {
        await browser.close();
        server.close();
    }
}
