// Tells Orrely which window has the keyboard focus and that window's title, and nothing else. The
// reports go only to the owner of the session-bus name net.zennary.Orrely (Orrely holds it for as
// long as it runs), never to whoever asks; Report() only has the current state sent there again.
// The desktop and the panels are no window to work in: while one of them has the focus, the report
// is "no focused window", as when nothing has it. So is the overview (Activities, its search, the
// application grid): the Shell leaves the focus on the window that had it while the overview is
// shown, though that window is no longer what the user looks at.
const ORRELY_NAME = 'net.zennary.Orrely';
const REPORT_PATH = '/net/zennary/Orrely/WindowReport';
const REPORT_INTERFACE = 'net.zennary.Orrely.WindowReport';
const SHELL_INTERFACE = `<node>
  <interface name="net.zennary.Orrely.ShellWindowReport">
    <method name="Report"/>
  </interface>
</node>`;

// The desktop is a window of type DESKTOP where its program can say so (X11, XWayland). A Wayland
// client cannot: the desktop icons extension (DING) then shows a normal window, which its Shell side
// marks as its own (`customJS_ding`, set only on windows of the process it started, and which other
// extensions check too) and keeps at the bottom (`keepAtBottom`, the "B" of the "@!x,y;BDHF" title it
// gives its desktop windows). Its dialogs carry the mark but are not kept at the bottom: they are
// windows like any other. Its title alone would not do: any program may take such a title.
function isDesktopOrPanel(window) {
    const type = window.get_window_type();
    if (type === Meta.WindowType.DESKTOP || type === Meta.WindowType.DOCK)
        return true;
    const ding = window.customJS_ding;
    return Boolean(ding && ding.keepAtBottom);
}

class WindowReporter {
    enable() {
        this._windows = new Map();
        this._exported = Gio.DBusExportedObject.wrapJSObject(SHELL_INTERFACE, this);
        this._exported.export(Gio.DBus.session, REPORT_PATH);
        this._focusSignal = global.display.connect('notify::focus-window', () => this.Report());
        // 'showing' and 'hiding' come as the user opens and leaves the overview (the animation that
        // follows is no part of either); visibleTarget tells the same for an overview already open.
        this._inOverview = Main.overview.visibleTarget;
        this._overviewSignals = [
            Main.overview.connect('showing', () => this._overviewShown(true)),
            Main.overview.connect('hiding', () => this._overviewShown(false)),
        ];
        // Orrely may start after the Shell, or again: it hears the current state as it appears.
        this._nameWatch = Gio.bus_watch_name_on_connection(Gio.DBus.session, ORRELY_NAME,
            Gio.BusNameWatcherFlags.NONE, () => this.Report(), null);
        this.Report();
    }

    disable() {
        global.display.disconnect(this._focusSignal);
        this._overviewSignals.forEach(s => Main.overview.disconnect(s));
        Gio.bus_unwatch_name(this._nameWatch);
        for (const {window, signals} of this._windows.values())
            signals.forEach(s => window.disconnect(s));
        this._windows.clear();
        this._exported.unexport();
        this._exported = null;
    }

    _overviewShown(shown) {
        this._inOverview = shown;
        this.Report();
    }

    Report() {
        const window = global.display.focus_window;
        if (!window || isDesktopOrPanel(window) || this._inOverview) {
            this._send('Unfocused', null);
            return;
        }
        const id = this._follow(window);
        this._send('Focused', new GLib.Variant('(sssssi)', [id, window.get_title() || '',
            window.get_wm_class() || '', window.get_gtk_application_id() || '',
            window.get_sandboxed_app_id() || '', window.get_pid()]));
    }

    // The window's id for Orrely; its title changes are reported while it has the focus.
    _follow(window) {
        const id = String(window.get_stable_sequence());
        if (this._windows.has(id))
            return id;
        const signals = [
            window.connect('notify::title', () => {
                if (global.display.focus_window === window && !this._inOverview)
                    this._send('TitleChanged', new GLib.Variant('(ss)', [id, window.get_title() || '']));
            }),
            window.connect('unmanaged', () => {
                const entry = this._windows.get(id);
                if (!entry)
                    return;
                entry.signals.forEach(s => window.disconnect(s));
                this._windows.delete(id);
                this._send('Closed', new GLib.Variant('(s)', [id]));
            }),
        ];
        this._windows.set(id, {window, signals});
        return id;
    }

    _send(method, parameters) {
        // Never starts Orrely; when it is not running the report is dropped.
        Gio.DBus.session.call(ORRELY_NAME, REPORT_PATH, REPORT_INTERFACE, method, parameters, null,
            Gio.DBusCallFlags.NO_AUTO_START, -1, null, (bus, result) => {
                try {
                    bus.call_finish(result);
                } catch (e) {
                }
            });
    }
}
