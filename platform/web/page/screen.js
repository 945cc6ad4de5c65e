// The DOS console's text screen on the page: 80 columns by 25 rows of cells,
// fed the bytes the menu writes. A Shift-JIS character of two bytes takes two
// cells, as on the console; the erase sequence clears the screen and homes
// the cursor; a tab goes to the next multiple of 8; a line feed starts the
// next row, and the last row scrolls the screen up.

export const columns = 80;
export const rows = 25;
const tab_width = 8;

// The continuation cell of a character two cells wide.
const covered = '';

const decoder = new TextDecoder('shift_jis');

const ESC = 0x1b;
const LF = 0x0a;
const CR = 0x0d;
const TAB = 0x09;
const BS = 0x08;

function blankRow() {
    return new Array(columns).fill(' ');
}

function isLeadByte(b) {
    return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
}

// ASCII and the half-width katakana: one byte, one cell.
function isSingleCell(b) {
    return (b >= 0x20 && b <= 0x7e) || (b >= 0xa1 && b <= 0xdf);
}

export function createScreen(element) {
    const screen = {
        element,
        cells: Array.from({length: rows}, blankRow),
        row: 0,
        column: 0,
        pending: [],  // an escape sequence or a lead byte not yet complete
        rowElements: [],
        shownRows: [],  // what each row element shows, cursor included
    };
    for (let r = 0; r < rows; ++r) {
        const div = document.createElement('div');
        div.className = 'row';
        element.appendChild(div);
        screen.rowElements.push(div);
    }
    render(screen);
    return screen;
}

function newLine(screen) {
    screen.column = 0;
    if (screen.row + 1 < rows) {
        ++screen.row;
        return;
    }
    screen.cells.shift();
    screen.cells.push(blankRow());
}

function erase(screen) {
    screen.cells = Array.from({length: rows}, blankRow);
    screen.row = 0;
    screen.column = 0;
}

function put(screen, text, width) {
    if (screen.column + width > columns) newLine(screen);
    const line = screen.cells[screen.row];
    line[screen.column] = text;
    if (width === 2) line[screen.column + 1] = covered;
    screen.column += width;
}

function tab(screen) {
    screen.column = (Math.floor(screen.column / tab_width) + 1) * tab_width;
    if (screen.column >= columns) newLine(screen);
}

// The cell left of the cursor emptied, for a typed character taken back.
function rubOut(screen) {
    if (screen.column === 0) return;
    --screen.column;
    screen.cells[screen.row][screen.column] = ' ';
}

// An escape sequence: ESC, '[', parameters, and one final byte from '@' to
// '~'. Only the erase of the whole display acts; the rest are passed over.
function escapeDone(sequence) {
    if (sequence.length < 2) return false;
    if (sequence[1] !== 0x5b) return true;
    const last = sequence[sequence.length - 1];
    return sequence.length > 2 && last >= 0x40 && last <= 0x7e;
}

function actOnEscape(screen, sequence) {
    const text = String.fromCharCode(...sequence.slice(1));
    if (text === '[2J') erase(screen);
}

function feedByte(screen, b) {
    const pending = screen.pending;
    if (pending.length > 0 && pending[0] === ESC) {
        pending.push(b);
        if (escapeDone(pending)) {
            actOnEscape(screen, pending);
            screen.pending = [];
        }
        return;
    }
    if (pending.length > 0) {
        screen.pending = [];
        put(screen, decoder.decode(new Uint8Array([pending[0], b])), 2);
        return;
    }
    if (b === ESC || isLeadByte(b)) pending.push(b);
    else if (b === LF) newLine(screen);
    else if (b === CR) screen.column = 0;
    else if (b === TAB) tab(screen);
    else if (b === BS) rubOut(screen);
    else if (isSingleCell(b)) put(screen, decoder.decode(new Uint8Array([b])), 1);
}

export function write(screen, bytes) {
    for (const b of bytes) feedByte(screen, b);
    render(screen);
}

// The text of each row as shown: a two-cell character once, blanks as spaces.
export function rowTexts(screen) {
    return screen.cells.map((line) => line.join(''));
}

// Only the rows that changed are built again: a typed key changes one.
function render(screen) {
    for (let r = 0; r < rows; ++r) {
        const line = screen.cells[r];
        const shown = (r === screen.row ? screen.column : -1) + '|' + line.join('\u0000');
        if (screen.shownRows[r] === shown) continue;
        screen.shownRows[r] = shown;
        const div = screen.rowElements[r];
        div.replaceChildren();
        let run = '';
        for (let c = 0; c < columns; ++c) {
            const cursor = r === screen.row && c === screen.column;
            const wide = c + 1 < columns && line[c + 1] === covered && line[c] !== covered;
            if (line[c] === covered) continue;
            if (!cursor && !wide) {
                run += line[c];
                continue;
            }
            if (run) div.append(run);
            run = '';
            const span = document.createElement('span');
            span.textContent = line[c];
            span.className = (wide ? 'wide' : '') + (cursor ? ' cursor' : '');
            div.append(span);
        }
        if (run) div.append(run);
    }
}
