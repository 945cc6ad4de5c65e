// The menu's side of the page: the keys typed on its screen as the lines of
// a console (echoed, Backspace taking a character back, Enter ending the
// line, Ctrl-D on an empty line ending the input), and the calls the menu
// program makes of the page (Module.page in its platform layer).
import * as screens from './screen.js';

const LF = 0x0a;

// What the menu writes is kept for tests up to this much, so that a long
// session does not grow the page without end.
const written_limit = 1 << 20;

export function createMenuPage(screen, openViewer) {
    const menu = {
        screen,
        openViewer,
        line: [],       // the line being typed
        typed: [],      // bytes of ended lines that the menu has not read
        inputEnded: false,
        menuEnded: false,
        waiting: null,  // the pending read's capacity and resolve
        written: [],    // the menu's writes, as it wrote them, up to written_limit bytes
        writtenSize: 0,
        waits: 0,
    };
    return menu;
}

function setState(state) {
    document.body.dataset.menu = state;
}

function deliver(menu) {
    if (!menu.waiting) return;
    if (menu.typed.length === 0 && !menu.inputEnded) return;
    const {capacity, resolve} = menu.waiting;
    menu.waiting = null;
    resolve(new Uint8Array(menu.typed.splice(0, capacity)));
}

// What the menu program calls.
export function programSide(menu) {
    return {
        write(bytes) {
            if (menu.writtenSize + bytes.length <= written_limit) {
                menu.written.push(bytes);
                menu.writtenSize += bytes.length;
            }
            screens.write(menu.screen, bytes);
        },
        read(capacity) {
            return new Promise((resolve) => {
                menu.waiting = {capacity, resolve};
                if (menu.typed.length === 0 && !menu.inputEnded) {
                    ++menu.waits;
                    document.body.dataset.menuWaits = String(menu.waits);
                    setState('reading');
                }
                deliver(menu);
            });
        },
        async openViewer(path) {
            await menu.openViewer(path);
            setState('running');
        },
        ended() {
            menu.menuEnded = true;
            setState('ended');
        },
    };
}

function echo(menu, bytes) {
    screens.write(menu.screen, bytes);
}

function endLine(menu, withLineFeed) {
    const bytes = withLineFeed ? [...menu.line, LF] : menu.line;
    menu.typed.push(...bytes);
    menu.line = [];
    if (withLineFeed) echo(menu, [LF]);
    deliver(menu);
}

// Only printable ASCII is typed into the line: the menu reads nothing else.
// Once the menu has ended, nothing is typed any more.
export function takeKey(menu, event) {
    if (menu.menuEnded) return false;
    if (event.ctrlKey && event.key.toLowerCase() === 'd') {
        if (menu.line.length > 0) {
            endLine(menu, false);
        } else {
            menu.inputEnded = true;
            deliver(menu);
        }
        return true;
    }
    if (event.ctrlKey || event.altKey || event.metaKey) return false;
    if (event.key === 'Enter') {
        endLine(menu, true);
        return true;
    }
    if (event.key === 'Backspace') {
        if (menu.line.length > 0) {
            menu.line.pop();
            echo(menu, [0x08]);
        }
        return true;
    }
    return event.key.length === 1 && typeCharacter(menu, event.key.charCodeAt(0));
}

function typeCharacter(menu, code) {
    if (code < 0x20 || code > 0x7e) return false;
    menu.line.push(code);
    echo(menu, [code]);
    return true;
}

// Text that comes without keys of its own (a phone's keyboard, an input
// method): each printable ASCII character of it typed.
export function takeText(menu, text) {
    if (menu.menuEnded) return;
    for (const c of text) typeCharacter(menu, c.charCodeAt(0));
}

// The bytes the menu has written so far, in one array: all of them, or the
// writes that fitted in the first MiB.
export function writtenBytes(menu) {
    const size = menu.written.reduce((n, part) => n + part.length, 0);
    const all = new Uint8Array(size);
    let at = 0;
    for (const part of menu.written) {
        all.set(part, at);
        at += part.length;
    }
    return all;
}
