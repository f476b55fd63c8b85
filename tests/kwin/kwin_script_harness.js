// Runs the window report script against a stand-in of KWin's script API and prints each D-Bus call
// it makes, one JSON array per line. argv: the script file, then "5" or "6" (the API generation).
const fs = require("fs");
const script = fs.readFileSync(process.argv[2], "utf8");
const generation = process.argv[3];

function signal() {
    const slots = [];
    return { connect: (f) => slots.push(f), emit: (...a) => slots.forEach((f) => f(...a)) };
}
function makeWindow(id, caption, resourceClass, desktopFileName, pid, windowId) {
    const w = { internalId: id, caption, resourceClass, desktopFileName, pid, captionChanged: signal() };
    // KWin's X11 windows only (XWayland) have an X11 window id.
    if (windowId !== undefined) w.windowId = windowId;
    if (generation === "6") w.closed = signal();
    else w.windowClosed = signal();
    return w;
}
const one = makeWindow("{one}", "first", "alpha", "org.example.Alpha", 41);
const two = makeWindow("{two}", "second", "beta", "", 42, 4194307);
const workspace = {};
if (generation === "6") {
    workspace.windowActivated = signal();
    workspace.activeWindow = one;
} else {
    workspace.clientActivated = signal();
    workspace.activeClient = one;
}
const activated = workspace.windowActivated || workspace.clientActivated;
function callDBus(...args) {
    console.log(JSON.stringify(args.slice(3)));
}
new Function("workspace", "callDBus", script)(workspace, callDBus);
activated.emit(two);
two.caption = "second, renamed";
two.captionChanged.emit();
activated.emit(one);  // already watched: its captions are reported once each
one.caption = "first, renamed";
one.captionChanged.emit();
activated.emit(null);
// The desktop itself, a panel, krunner and a panel's popup are no window, and are not watched.
const desk = makeWindow("{desk}", "Desktop @ QRect(0,0 1280x800) — Plasma", "plasmashell", "org.kde.plasmashell", 43);
desk.desktopWindow = true;
const panel = makeWindow("{panel}", "Plasma", "plasmashell", "org.kde.plasmashell", 43);
panel.dock = true;
const krunner = makeWindow("{krunner}", "KRunner", "org.kde.krunner", "org.kde.krunner", 44);
krunner.dock = true;
const launcher = makeWindow("{launcher}", "Plasma", "org.kde.plasmashell", "org.kde.plasmashell", 43);
Object.assign(launcher, { appletPopup: true, skipTaskbar: true, transient: true });
for (const w of [desk, panel, krunner, launcher]) {
    activated.emit(w);
    w.caption = "renamed";
    w.captionChanged.emit();
    (w.closed || w.windowClosed).emit();
}
// The shell's settings window (the same application, skipping nothing) is a window like any other.
const settings = makeWindow("{settings}", "Desktop Folder Settings — Plasma", "org.kde.plasmashell",
                            "org.kde.plasmashell", 43);
Object.assign(settings, { appletPopup: false, skipTaskbar: false, transient: true });
activated.emit(settings);
(two.closed || two.windowClosed).emit();
// A window reported closed once is not reported again, nor does its second signal unwatch another.
(two.closed || two.windowClosed).emit();
activated.emit(one);
one.caption = "first, third name";
one.captionChanged.emit();
(one.closed || one.windowClosed).emit();
