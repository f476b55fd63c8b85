// Runs the GNOME Shell extension against a stand-in of the Shell's API and prints each D-Bus call it
// makes, one JSON array per line (destination, method, arguments), then what stays connected after
// disable(). argv: the extension file, then "module" (GNOME Shell 45 and later, an ES module) or
// "legacy" (43 and 44, the `imports` form). With a third argument, a JSON list of windows
// ({title, type: a Meta.WindowType name, ding: what the desktop icons extension attached, or null}),
// each of them is focused after an ordinary window and retitled while it has the focus instead; with
// "overview", the overview (Main.overview) is shown and left around focus and title changes instead.
import {readFileSync} from 'node:fs';
import {register} from 'node:module';
import {pathToFileURL} from 'node:url';

const [file, form, focusedInTurn] = process.argv.slice(2);

function emitter() {
    const slots = new Map();
    let next = 0;
    return {
        connect(name, fn) {
            slots.set(++next, {name, fn});
            return next;
        },
        disconnect(id) {
            slots.delete(id);
        },
        emit(name) {
            [...slots.values()].filter(s => s.name === name).forEach(s => s.fn());
        },
        count: () => slots.size,
    };
}

class Variant {
    constructor(signature, values) {
        this.signature = signature;
        this.values = values;
    }
}

let exported = null;
let appeared = null;
const session = {
    call(name, path, iface, method, parameters, replyType, flags, timeout, cancellable, callback) {
        console.log(JSON.stringify([name, path, iface, method, flags, ...(parameters ? parameters.values : [])]));
        callback(session, {});
    },
    call_finish() {},
};
const Gio = {
    DBus: {session},
    DBusCallFlags: {NONE: 0, NO_AUTO_START: 1},
    BusNameWatcherFlags: {NONE: 0},
    DBusExportedObject: {
        wrapJSObject(xml, object) {
            return {
                export(bus, path) {
                    exported = {xml, object, path};
                },
                unexport() {
                    exported = null;
                },
            };
        },
    },
    bus_watch_name_on_connection(bus, name, flags, onAppeared) {
        appeared = {name, onAppeared};
        return 7;
    },
    bus_unwatch_name(id) {
        if (id === 7) appeared = null;
    },
};
const GLib = {Variant};
const Meta = {WindowType: {NORMAL: 0, DESKTOP: 1, DOCK: 2, DIALOG: 3, MODAL_DIALOG: 4, TOOLBAR: 5, MENU: 6,
    UTILITY: 7, SPLASHSCREEN: 8}};

function makeWindow(sequence, title, wmClass, gtkId, sandboxedId, pid, type = 'NORMAL') {
    const signals = emitter();
    return Object.assign(signals, {
        title,
        get_window_type: () => Meta.WindowType[type],
        get_stable_sequence: () => sequence,
        get_title() {
            return this.title;
        },
        get_wm_class: () => wmClass,
        get_gtk_application_id: () => gtkId,
        get_sandboxed_app_id: () => sandboxedId,
        get_pid: () => pid,
        retitle(text) {
            this.title = text;
            this.emit('notify::title');
        },
    });
}
const display = Object.assign(emitter(), {focus_window: null});
// The Shell's overview: visibleTarget is true from 'showing' until 'hiding'.
const overview = Object.assign(emitter(), {visibleTarget: false});
function overviewSignal(name) {
    if (name === 'showing' || name === 'hiding')
        overview.visibleTarget = name === 'showing';
    overview.emit(name);
}
const Main = {overview};
function focus(window) {
    display.focus_window = window;
    display.emit('notify::focus-window');
}

let extension;
if (form === 'module') {
    globalThis.__standIn = {Gio, GLib, Meta, Main, Extension: class {
        constructor(metadata) {
            this.metadata = metadata;
        }
    }};
    globalThis.display = display;  // the Shell's `global`
    const standIns = {
        'gi://Gio': 'export default globalThis.__standIn.Gio;',
        'gi://GLib': 'export default globalThis.__standIn.GLib;',
        'gi://Meta': 'export default globalThis.__standIn.Meta;',
        'resource:///org/gnome/shell/extensions/extension.js': 'export const Extension = globalThis.__standIn.Extension;',
        'resource:///org/gnome/shell/ui/main.js': 'export const overview = globalThis.__standIn.Main.overview;',
    };
    register('data:text/javascript,' + encodeURIComponent(`
        const standIns = ${JSON.stringify(standIns)};
        export async function resolve(specifier, context, next) {
            if (specifier in standIns)
                return {url: 'data:text/javascript,' + encodeURIComponent(standIns[specifier]), shortCircuit: true};
            return next(specifier, context);
        }`));
    const module = await import(pathToFileURL(file).href);
    extension = new module.default({uuid: 'orrely-window-report@zennary.net'});
} else {
    const init = new Function('imports', 'global', readFileSync(file, 'utf8') + '\nreturn init;')(
        {gi: {Gio, GLib, Meta}, ui: {main: Main}}, {display});
    extension = init();
}

const editor = makeWindow(1, 'notes.txt', 'org.example.Editor', 'org.example.Editor', '', 41);
const viewer = makeWindow(2, 'photo', 'viewer', '', 'org.example.Viewer', 42);
if (focusedInTurn === 'overview') {
    extension.enable();                  // nothing has the focus
    focus(editor);
    overviewSignal('showing');           // Activities: no window from this moment
    editor.retitle('notes.txt *');       // still focused, but not in front: not reported
    overviewSignal('shown');
    focus(viewer);                       // the focus moves while the overview is shown
    appeared.onAppeared();               // Orrely (again) on the bus meanwhile
    overviewSignal('hiding');            // left: the focused window from this moment
    overviewSignal('hidden');
    viewer.retitle('photo 2');
    overviewSignal('showing');           // shown and left again before its animation ends
    overviewSignal('hiding');
    extension.disable();
    overviewSignal('showing');           // disabled: nothing more
    overviewSignal('hiding');
    focus(editor);                       // enabled while the overview is already open
    overviewSignal('showing');
    extension.enable();
    overviewSignal('hiding');
    extension.disable();
    console.log(JSON.stringify(['left', display.count(), overview.count(), editor.count(), viewer.count()]));
    process.exit(0);
}
if (focusedInTurn) {
    extension.enable();
    JSON.parse(focusedInTurn).forEach(({title, type, ding}, i) => {
        const window = makeWindow(10 + i, title, 'gjs', '', '', 50 + i, type);
        if (ding)
            window.customJS_ding = ding;
        focus(editor);
        focus(window);
        window.retitle(`${title} *`);
    });
    extension.disable();
    process.exit(0);
}
extension.enable();                  // nothing has the focus
focus(editor);
editor.retitle('notes.txt *');
focus(viewer);
editor.retitle('notes.txt');         // not focused: not followed
appeared.onAppeared();               // Orrely (again) on the bus: the current state
exported.object.Report();            // asked for it
viewer.emit('unmanaged');            // closed, and nothing has the focus then
focus(null);
extension.disable();
focus(editor);
editor.retitle('after');
console.log(JSON.stringify(['left', display.count(), editor.count(), viewer.count(), exported, appeared]));
