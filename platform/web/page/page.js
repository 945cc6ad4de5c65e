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

async function showViewer(path, options) {
    viewerOpen = true;
    document.body.dataset.ready = '';
    screenElement.hidden = true;
    viewerElement.hidden = false;
    try {
        await viewer.open(path, options);
    } finally {
        viewerElement.hidden = true;
        screenElement.hidden = false;
        viewerOpen = false;
    }
}

// `set` is a layout, 0 to 9; anything else opens the configuration's first.
function layoutOf(text) {
    return text !== null && /^[0-9]$/.test(text) ? Number(text) : undefined;
}

function openStraight(path, set) {
    screenElement.hidden = true;
    showViewer(path, {set}).then(() => {
        document.body.dataset.menu = 'closed';
    });
}

function openMenu() {
    const screen = screens.createScreen(screenElement);
    const opened = [];
    const menu = menus.createMenuPage(screen, (path) => {
        opened.push(collection + path);
        return showViewer(collection + path, {});
    });
    // The capture phase runs before the viewer's own listeners, so a key that
    // closes the viewer is not also typed into the menu.
    window.addEventListener('keydown', (event) => {
        if (viewerOpen) return;
        if (menus.takeKey(menu, event)) event.preventDefault();
    }, {capture: true});
    window.kissmenu = {
        written: () => menus.writtenBytes(menu),
        rows: () => screens.rowTexts(screen),
        opened,
    };
    document.body.dataset.menu = 'running';
    startMenu({page: menus.programSide(menu)});
}

const query = new URLSearchParams(location.search);
if (query.has('cnf')) {
    openStraight(query.get('cnf'), layoutOf(query.get('set')));
} else {
    openMenu();
}
