// The page's start: the menu of the collection beside the page, or, with
// `?cnf=PATH[&set=N]`, that configuration straight in the viewer. While the
// viewer is open the keys are its own; otherwise they are the menu's.
import startMenu from './kissmenu.js';
import * as menus from './menu.js';
import * as screens from './screen.js';
import * as viewer from './viewer.js';

const collection = 'collection/';

const screenElement = document.getElementById('screen');
const viewerElement = document.getElementById('viewer');
let viewerOpen = false;
// Every opening of the viewer, for tests: its path and layout.
const opened = [];
window.kissmenu = {opened};

async function showViewer(path, options) {
    opened.push({path, set: options.set ?? null});
    document.body.dataset.menu = 'viewer';
    viewerOpen = true;
    document.body.dataset.ready = '';
    screenElement.hidden = true;
    viewerElement.hidden = false;
    // A viewer that fails is a command that could not run: the menu goes on,
    // saying nothing, as on every system.
    try {
        await viewer.open(path, options);
    } catch (error) {
        console.error('the viewer failed:', error);
    }
    viewerElement.hidden = true;
    screenElement.hidden = false;
    viewerOpen = false;
}

// `set` is a layout, 0 to 9; anything else opens the configuration's first.
function layoutOf(text) {
    return text !== null && /^[0-9]$/.test(text) ? Number(text) : undefined;
}

function openStraight(path, set) {
    screenElement.hidden = true;
    showViewer(path, {set}).then(() => {
        screenElement.hidden = true;
        document.body.dataset.menu = 'closed';
    });
}

function openMenu() {
    const screen = screens.createScreen(screenElement);
    const menu = menus.createMenuPage(screen, (path) => showViewer(collection + path, {}));
    // The capture phase runs before the viewer's own listeners, so a key that
    // closes the viewer is not also typed into the menu.
    window.addEventListener('keydown', (event) => {
        if (viewerOpen || viewer.isOpen()) return;
        if (menus.takeKey(menu, event)) event.preventDefault();
    }, {capture: true});
    // A phone shows its keyboard for a text field: the one over the screen,
    // which a tap focuses, hands on what is put into it and stays empty.
    const field = document.getElementById('typed');
    field.addEventListener('input', () => {
        menus.takeText(menu, field.value);
        field.value = '';
    });
    window.kissmenu.written = () => menus.writtenBytes(menu);
    window.kissmenu.rows = () => screens.rowTexts(screen);
    document.body.dataset.menu = 'running';
    startMenu({page: menus.programSide(menu)});
}

const query = new URLSearchParams(location.search);
if (query.has('cnf')) {
    openStraight(query.get('cnf'), layoutOf(query.get('set')));
} else {
    openMenu();
}
