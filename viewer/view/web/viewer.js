// The KiSS viewer on the page: draws the doll's playfield on the canvas
// #playfield 1:1, hands the module the pointer, the keys and the page's
// clock, and brings it the files of a set: from the collection served beside
// the page, from a folder the person picks or drops, or from an archive.
// Everything is read in the page and sent nowhere.
import KissViewModule from "./kissview.js";

// The limits the viewer's rules rest on, as the module counts them.
const largestConfig = 16 << 20;    // a configuration's text
const dollBudget = 256 << 20;      // all the files of one doll together
const largestArchive = 256 << 20;  // an archive is held whole in the page
const mostEntries = 65536;         // entries of a folder looked at

const here = new URL(".", import.meta.url);
let modulePromise = null;
let M = null;

function loadModule() {
    if (!modulePromise) {
        modulePromise = KissViewModule({ locateFile: (f) => new URL(f, here).href }).then((m) => {
            M = m;
            return m;
        });
    }
    return modulePromise;
}

// ---- Reading files, bounded -------------------------------------------

function joined(chunks, length) {
    const out = new Uint8Array(length);
    let at = 0;
    for (const c of chunks) {
        out.set(c.subarray(0, Math.min(c.length, length - at)), at);
        at += c.length;
        if (at >= length) break;
    }
    return out;
}

function bytesUsed(head) {
    const p = M._malloc(Math.max(1, head.length));
    M.HEAPU8.set(head, p);
    const n = M._kv_bytes_used(p, head.length);
    M._free(p);
    return n;
}

// The first bytes of a stream: at most `most`, and with `byHeader` no more
// than a cel's or palette's header says it holds. The rest is never read.
async function readBounded(stream, most, byHeader) {
    const reader = stream.getReader();
    const chunks = [];
    let got = 0;
    let limit = most;
    let decided = !byHeader;
    while (got < limit) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        got += value.length;
        if (!decided && got >= 32) {
            limit = Math.min(most, bytesUsed(joined(chunks, 32)));
            decided = true;
        }
    }
    reader.cancel().catch(() => {});
    const all = joined(chunks, Math.min(got, limit));
    if (!decided) return all.subarray(0, Math.min(all.length, bytesUsed(all)));
    return all;
}

// Whether a configuration read names the file, matched as the viewer matches names.
function wanted(name) {
    const p = cString(name);
    const yes = M._kv_wanted(p);
    M._free(p);
    return yes === 1;
}
const isConfig = (name) => /\.cnf$/i.test(name);
const lower = (name) => name.replace(/[A-Z]/g, (c) => c.toLowerCase());  // ASCII letters only, as names match
const isArchive = (name) => /\.(lzh|lha|zip)$/i.test(name);

// Copies a string into the module's memory; the caller frees it.
function cString(text) {
    const size = M.lengthBytesUTF8(text) + 1;
    const p = M._malloc(size);
    M.stringToUTF8(text, p, size);
    return p;
}

// Hands the files read over to the module for the next opening.
function hand(files) {
    for (const [name, bytes] of files) {
        const n = cString(name);
        const p = M._malloc(Math.max(1, bytes.length));
        M.HEAPU8.set(bytes, p);
        M._kv_hand(n, p, bytes.length);
        M._free(p);
        M._free(n);
    }
}

// One folder's files into the page's memory, as the viewer's rules need
// them: its configurations whole (up to one byte past their limit, so that
// the viewer refuses what is larger), then the files they name, each as far
// as its header says, all within the doll's budget (the configuration
// `first` names, if any, read first). `entries`: [{name, open() -> a
// stream}], the folder's files only. Returns [[name, bytes]] and the names
// left out.
async function readFolder(entries, first = "") {
    const files = [];
    const left = [];
    let held = 0;
    M._kv_forget_configs();
    const configs = entries.filter((e) => isConfig(e.name));
    configs.sort((a, b) => (lower(b.name) === lower(first)) - (lower(a.name) === lower(first)));
    for (const e of configs) {
        if (held >= dollBudget) {
            left.push(e.name);
            continue;
        }
        const text = await readBounded(await e.open(), largestConfig + 1, false);
        files.push([e.name, text]);
        held += text.length;
        const p = M._malloc(Math.max(1, text.length));
        M.HEAPU8.set(text, p);
        M._kv_note_config(p, text.length);
        M._free(p);
    }
    for (const e of entries) {
        if (isConfig(e.name) || !wanted(e.name)) continue;
        if (held >= dollBudget) {
            left.push(e.name);
            continue;
        }
        const bytes = await readBounded(await e.open(), dollBudget - held, true);
        held += bytes.length;
        files.push([e.name, bytes]);
    }
    return { files, left };
}

// An archive is held whole in the page; its members are read from there as
// from an archive file.
async function readArchive(name, entry) {
    const bytes = await readBounded(await entry.open(), largestArchive + 1, false);
    if (bytes.length > largestArchive) throw new Error(name + ": larger than 256 MiB, not read in the page");
    return { files: [[name, bytes]], left: [], archive: true, path: name };
}

// ---- Where a set's files come from ---------------------------------------

// The collection served beside the page: its listing names every file.
// The listing is looked for in the path's outermost folder first (the
// collection's, where the build writes it), then further in, then beside
// the page.
const listings = new Map();
async function servedListing(dir) {
    const parts = dir.split("/").filter(Boolean);
    const folders = parts.map((_, i) => parts.slice(0, i + 1).join("/"));
    for (const at of [...folders, ""]) {
        const url = new URL(at ? at + "/files.txt" : "files.txt", document.baseURI).href;
        if (!listings.has(url)) {
            listings.set(url, fetch(url).then((r) => (r.ok ? r.text() : null), () => null));
        }
        const text = await listings.get(url);
        if (text === null) continue;
        const inside = parts.slice(at ? at.split("/").length : 0).join("/");
        const prefix = inside ? inside + "/" : "";
        const names = [];
        for (const line of text.split("\n")) {
            if (!line.startsWith(prefix)) continue;
            const rest = line.slice(prefix.length);
            if (rest && !rest.includes("/")) names.push(rest);
        }
        return names.slice(0, mostEntries);
    }
    return null;
}

// A file beside the page, by its path relative to the page (as messages name it).
function served(relative) {
    const url = new URL(relative.split("/").map(encodeURIComponent).join("/"), document.baseURI).href;
    return async () => {
        const r = await fetch(url);
        if (!r.ok) throw new Error(relative + ": " + (r.status === 404 ? "missing" : r.status + " " + r.statusText));
        return r.body;
    };
}

// Reads what a page-relative path names: {path (for messages), files, left
// (the names left out), archive, cnf (the configuration named, if any)}.
async function readServed(path) {
    const clean = path.replace(/\/+$/, "");
    if (isArchive(clean)) return readArchive(clean, { open: served(clean) });
    const dir = isConfig(clean) ? clean.slice(0, clean.lastIndexOf("/") + 1).replace(/\/$/, "") : clean;
    const names = await servedListing(dir);
    if (names === null) throw new Error(clean + ": not in the collection's listing (files.txt)");
    const cnf = isConfig(clean) ? clean.slice(clean.lastIndexOf("/") + 1) : "";
    if (cnf && !names.some((n) => lower(n) === lower(cnf))) throw new Error(clean + ": missing");
    const entries = names.map((n) => ({
        name: n,
        open: served((dir ? dir + "/" : "") + n),
    }));
    const read = await readFolder(entries, cnf);
    return { ...read, path: dir || ".", cnf };
}

// ---- The picture and the pointer -------------------------------------

// How long the page's work took, in ms, for the last frames drawn and the
// last rounds of the script's alarms (the bench reads them).
const kept = 1000;
const workTimes = { frame: [], alarm: [] };
function timed(kind, work) {
    const start = performance.now();
    work();
    const list = workTimes[kind];
    list.push(performance.now() - start);
    if (list.length > kept) list.shift();
}

export function timings() {
    return { frame: [...workTimes.frame], alarm: [...workTimes.alarm] };
}

const ui = {};
let openings = 0;
let current = null;  // the open viewer: {resolve, timer, frame, pointer}

function element(tag, props, parent) {
    const e = document.createElement(tag);
    Object.assign(e, props);
    parent.appendChild(e);
    return e;
}

function ensureUi() {
    if (ui.canvas) return;
    const root = document.getElementById("viewer") || element("div", { id: "viewer" }, document.body);
    ui.root = root;
    ui.canvas = document.getElementById("playfield") || element("canvas", { id: "playfield" }, root);
    ui.stage = element("div", { className: "kv-stage" }, root);
    ui.stage.appendChild(ui.canvas);
    ui.status = element("div", { className: "kv-status" }, root);
    ui.panel = element("div", { className: "kv-panel", hidden: true }, root);
    ui.message = document.getElementById("kv-message");
    ui.context = ui.canvas.getContext("2d");
    ui.canvas.addEventListener("pointerdown", pointerDown);
    ui.canvas.addEventListener("pointermove", pointerMove);
    ui.canvas.addEventListener("pointerup", pointerUp);
    ui.canvas.addEventListener("pointercancel", pointerUp);
    window.addEventListener("keydown", keyDown);
    window.addEventListener("resize", () => current && fitCanvas());
}

function showMessage(text) {
    ensureUi();
    ui.message.textContent = text;
    ui.message.hidden = !text;
}

// A whole number of the screen's pixels a playfield pixel where it fits,
// else 1:1 (the stage scrolls).
function fitCanvas() {
    const w = M._kv_width(), h = M._kv_height();
    const room = ui.stage.getBoundingClientRect();
    const across = Math.max(1, window.innerWidth - 32), down = Math.max(1, window.innerHeight - room.top - 64);
    const scale = Math.max(1, Math.floor(Math.min(across / w, down / h)));
    ui.canvas.style.width = w * scale + "px";
    ui.canvas.style.height = h * scale + "px";
}

// Draws what the module says changed: all of the picture, or one rectangle.
function paint() {
    current.frame = 0;
    const at = M._kv_change() >> 2;
    const [whole, x, y, w, h] = M.HEAP32.subarray(at, at + 5);
    const width = M._kv_width(), height = M._kv_height();
    if (whole) {
        if (ui.canvas.width !== width || ui.canvas.height !== height) {
            ui.canvas.width = width;
            ui.canvas.height = height;
            fitCanvas();
        }
        const b = M._kv_border();
        ui.stage.style.background = "#" + b.toString(16).padStart(6, "0");
    }
    if (whole || (w > 0 && h > 0)) {
        const pixels = new Uint8ClampedArray(M.HEAPU8.buffer, M._kv_pixels(), width * height * 4);
        const image = new ImageData(pixels, width, height);
        if (whole) ui.context.putImageData(image, 0, 0);
        else ui.context.putImageData(image, 0, 0, x, y, w, h);
    }
    ui.status.textContent = M.UTF8ToString(M._kv_status());
    const panel = M.UTF8ToString(M._kv_panel());
    if (panel) {
        const [title, ...lines] = panel.split("\n");
        if (ui.panel.hidden || ui.panel.dataset.text !== panel) {
            ui.panel.replaceChildren();
            element("h2", { textContent: title }, ui.panel);
            element("pre", { textContent: lines.join("\n") }, ui.panel);
            ui.panel.dataset.text = panel;
        }
        ui.panel.hidden = false;
    } else {
        ui.panel.hidden = true;
        ui.panel.dataset.text = "";
    }
    if (document.body.dataset.ready !== "1") document.body.dataset.ready = "1";
}

// Every change is drawn once, at the next frame of the page.
function changed() {
    if (!current) return;
    if (M._kv_closing()) {
        close();
        return;
    }
    armTimer();
    if (!current.frame) {
        current.frame = requestAnimationFrame(() => current && timed("frame", () => (applyPointer(), paint())));
    }
}

// The script's next alarm, on the page's clock.
function armTimer() {
    clearTimeout(current.timer);
    const due = M._kv_next_alarm();
    if (due < 0) return;
    current.timer = setTimeout(() => {
        if (!current) return;
        timed("alarm", () => M._kv_tick(performance.now()));
        changed();
    }, Math.max(0, due - performance.now()));
}

// The playfield point under the pointer, and how many playfield pixels one
// of the page's pixels covers there.
function pointOf(event) {
    const r = ui.canvas.getBoundingClientRect();
    const sx = ui.canvas.width / r.width, sy = ui.canvas.height / r.height;
    return {
        x: Math.floor((event.clientX - r.left) * sx),
        y: Math.floor((event.clientY - r.top) * sy),
        w: Math.max(1, Math.round(sx)),
        h: Math.max(1, Math.round(sy)),
    };
}

function pointerDown(event) {
    if (!current || event.button !== 0) return;
    event.preventDefault();
    ui.canvas.setPointerCapture(event.pointerId);
    const p = pointOf(event);
    current.pointer = null;
    M._kv_press(p.x, p.y, p.w, p.h, performance.now());
    current.down = true;
    changed();
}

// Of the moves between two frames only the last moves the object.
function pointerMove(event) {
    if (!current || !current.down) return;
    current.pointer = pointOf(event);
    changed();
}

function applyPointer() {
    if (!current.pointer) return;
    M._kv_drag(current.pointer.x, current.pointer.y);
    current.pointer = null;
}

function pointerUp(event) {
    if (!current || !current.down) return;
    current.down = false;
    current.pointer = null;
    const p = pointOf(event);
    M._kv_release(p.x, p.y, performance.now());
    changed();
}

// ---- Keys ----------------------------------------------------------------

const keyCodes = { Tab: 9, Enter: 13, Escape: 27, F1: 63 };

function scrollPanel(key) {
    const step = { ArrowUp: -1, k: -1, ArrowDown: 1, j: 1, PageUp: -10, PageDown: 10, Home: -1e6, End: 1e6 }[key];
    if (step === undefined) return false;
    ui.panel.scrollTop += step * 20;
    return true;
}

function keyDown(event) {
    if (!current || event.ctrlKey || event.metaKey || event.altKey) return;
    if (!ui.panel.hidden && scrollPanel(event.key)) {
        event.preventDefault();
        return;
    }
    const code = event.key.length === 1 ? event.key.charCodeAt(0) : keyCodes[event.key];
    if (code === undefined) return;
    event.preventDefault();
    const answer = M._kv_key(code, performance.now());
    if (answer === 1) {
        close();
        return;
    }
    if (answer === 2) download(M.UTF8ToString(M._kv_saved_name()));
    changed();
}

// `s`: the picture as shown, 1:1, as the canvas holds it.
function download(name) {
    if (current.frame) {
        cancelAnimationFrame(current.frame);
        paint();
    }
    ui.canvas.toBlob((blob) => {
        const a = element("a", { href: URL.createObjectURL(blob), download: name }, document.body);
        a.click();
        setTimeout(() => {
            URL.revokeObjectURL(a.href);
            a.remove();
        }, 1000);
    }, "image/png");
}

// ---- Opening and closing -------------------------------------------------

function close() {
    if (!current) return;
    const { resolve, timer, frame } = current;
    clearTimeout(timer);
    if (frame) cancelAnimationFrame(frame);
    current = null;
    M._kv_close(performance.now());
    ui.root.classList.remove("kv-open");
    resolve();
    settleOvertaken();
}

// Openings that another overtook while they were still reading settle once
// the viewer is closed with none reading, as if theirs had been closed: whoever
// waits on them (the menu) waits until the viewer shown is done.
let reading = 0;
const overtaken = [];
function settleOvertaken() {
    if (current || reading) return;
    for (const settle of overtaken.splice(0)) settle();
}

// Opens what `read` brings; a refusal is shown on the page and the Promise
// settles at once, as the terminal viewer ends.
async function openRead(read, set) {
    try {
        await loadModule();
    } catch (e) {
        ensureUi();
        showMessage("Not opened: the viewer could not be loaded: " + e.message);
        return;
    }
    ensureUi();
    if (current) close();
    showMessage("");
    // Of openings begun while another was still reading, the last one counts.
    const mine = ++openings;
    ++reading;
    let got, failure;
    try {
        got = await read();
    } catch (e) {
        failure = e;
    } finally {
        --reading;
    }
    if (mine !== openings) {
        return new Promise((settle) => {
            overtaken.push(settle);
            settleOvertaken();
        });
    }
    if (failure) {
        showMessage("Not opened: " + failure.message);
        settleOvertaken();
        return;
    }
    if (current) close();
    hand(got.files);
    got.files = null;
    const path = cString(got.path), cnf = cString(got.cnf || "");
    const ok = M._kv_open(path, got.archive ? 1 : 0, cnf, set === undefined ? -1 : set, performance.now());
    M._free(path);
    M._free(cnf);
    if (!ok) {
        showMessage("Not opened: " + M.UTF8ToString(M._kv_error()));
        settleOvertaken();
        return;
    }
    if (got.left.length) showMessage("Past the doll's 256 MiB, not read: " + got.left.join(", "));
    return new Promise((resolve) => {
        current = { resolve, timer: 0, frame: 0, pointer: null, down: false };
        ui.root.classList.add("kv-open");
        changed();
        if (M._kv_closing()) close();
    });
}

// Opens `path` (relative to the page: a .cnf, a set's directory or an
// archive) as `kissmenu-view PATH` does; settles when the viewer closes.
export function open(path, options = {}) {
    return openRead(() => readServed(path), options.set);
}

// A person's own files: what a folder picker or a drop gives, as [{path,
// file}] (paths relative to what was picked). A single set opens at once;
// a collection lists its sets to pick from.
export async function openFiles(files) {
    const folders = new Map();
    const archives = [];
    for (const { path, file } of files.slice(0, mostEntries)) {
        const slash = path.lastIndexOf("/");
        const dir = slash < 0 ? "" : path.slice(0, slash);
        const name = path.slice(slash + 1);
        if (!folders.has(dir)) folders.set(dir, []);
        folders.get(dir).push({ name, open: async () => file.stream(), file });
        if (isArchive(name)) archives.push({ path, name, open: async () => file.stream() });
    }
    const choices = [];
    for (const [dir, entries] of [...folders].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0))) {
        if (entries.some((e) => isConfig(e.name))) choices.push({ label: dir || "(the folder itself)", dir, entries });
    }
    for (const a of archives) choices.push({ label: a.path, archive: a });
    if (choices.length === 0) {
        ensureUi();
        showMessage("Not opened: no configuration (.cnf) and no archive (.lzh, .lha, .zip) there");
        return;
    }
    if (choices.length === 1) return openChoice(choices[0]);
    return pickChoice(choices);
}

// A person's own set is opened by the page itself, not by the menu: the
// viewer is shown over the menu's screen until it closes.
async function openChoice(choice) {
    if (current) {
        // What opened the one shown puts the page back first.
        close();
        await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const screen = document.getElementById("screen");
    const viewer = document.getElementById("viewer");
    const hidden = [screen && screen.hidden, viewer && viewer.hidden];
    if (screen) screen.hidden = true;
    if (viewer) viewer.hidden = false;
    document.body.dataset.ready = "";
    try {
        await openOwn(choice);
    } finally {
        if (screen) screen.hidden = hidden[0];
        if (viewer) viewer.hidden = hidden[1];
    }
}

function openOwn(choice) {
    return openRead(async () => {
        if (choice.archive) return readArchive(choice.archive.path, choice.archive);
        return { ...(await readFolder(choice.entries)), path: choice.dir || "." };
    });
}

// A collection's sets and archives as a list to pick from.
function pickChoice(choices) {
    ensureUi();
    return new Promise((resolve) => {
        const list = element("div", { className: "kv-choices" }, ui.root);
        element("h2", { textContent: "Pick a set" }, list);
        for (const c of choices) {
            const b = element("button", { textContent: c.label, type: "button" }, list);
            b.addEventListener("click", () => {
                list.remove();
                openChoice(c).then(resolve);
            });
        }
        const cancel = element("button", { textContent: "Cancel", type: "button", className: "kv-cancel" }, list);
        cancel.addEventListener("click", () => {
            list.remove();
            resolve();
        });
    });
}

export function isOpen() {
    return current !== null;
}

// ---- Opening a person's own files ----------------------------------------

async function entriesOf(entry, prefix, out) {
    if (out.length >= mostEntries) return;
    if (entry.isFile) {
        const file = await new Promise((ok, fail) => entry.file(ok, fail));
        out.push({ path: prefix + entry.name, file });
        return;
    }
    if (!entry.isDirectory) return;
    const reader = entry.createReader();
    for (;;) {
        const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
        if (batch.length === 0) break;
        for (const e of batch) await entriesOf(e, prefix + entry.name + "/", out);
        if (out.length >= mostEntries) break;
    }
}

// The file inputs and the drop on the page: a folder (a set or a whole
// collection) or an archive.
function installOpeners() {
    const bar = document.getElementById("open-files") || element("div", { id: "open-files" }, document.body);
    const folder = element("label", { textContent: "Open a folder " }, bar);
    const folderInput = element("input", { type: "file", id: "open-folder", webkitdirectory: true, multiple: true }, folder);
    const archive = element("label", { textContent: " or an archive (.lzh, .lha, .zip) " }, bar);
    const archiveInput = element("input", { type: "file", id: "open-archive", accept: ".lzh,.lha,.zip,.LZH,.LHA,.ZIP" }, archive);
    element("span", { textContent: " or drop one on the page. Nothing leaves the page." }, bar);
    const message = element("div", { id: "kv-message", className: "kv-message", hidden: true }, bar);
    message.setAttribute("role", "alert");
    folderInput.addEventListener("change", () => {
        const files = [...folderInput.files].map((file) => ({ path: file.webkitRelativePath || file.name, file }));
        folderInput.value = "";
        folderInput.blur();  // the viewer's keys are not the input's
        openFiles(files);
    });
    archiveInput.addEventListener("change", () => {
        const files = [...archiveInput.files].map((file) => ({ path: file.name, file }));
        archiveInput.value = "";
        archiveInput.blur();
        openFiles(files);
    });
    document.addEventListener("dragover", (e) => e.preventDefault());
    document.addEventListener("drop", async (e) => {
        e.preventDefault();
        const out = [];
        for (const item of [...e.dataTransfer.items]) {
            if (item.kind !== "file") continue;
            // A folder comes as an entry to walk; a file may come as a file alone.
            const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
            const file = entry ? null : item.getAsFile();
            if (entry) await entriesOf(entry, "", out);
            else if (file) out.push({ path: file.name, file });
        }
        if (out.length) openFiles(out);
    });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", installOpeners);
else installOpeners();
// The module is fetched and compiled while the rest of the page starts.
loadModule().catch(() => {});
