// Test helper: new windows of a headless Shell get no focus by themselves. Activate(title) focuses
// the first window with that title and answers whether there was one. Focused() names the window
// that has the focus ("" for none), Shown(title) whether a window of that title is on screen,
// Close(title) asks a window to close as its close button would, Minimize(title) minimises it as its
// button would, and DemandsAttention(title) says whether the Shell shows that window as wanting
// attention ("is ready"). Windows the window list leaves out (the desktop icons extension's) are
// found too; Windows() names every window the Shell manages. Overview(shown) opens or leaves the
// overview as the Activities button does, Search(text) types into its search entry, and
// OverviewShown() says whether it is fully shown.
'use strict';
const {Gio} = imports.gi;
const Main = imports.ui.main;

const XML = `<node>
  <interface name="test.orrely.Activate">
    <method name="Activate">
      <arg name="title" type="s" direction="in"/>
      <arg name="found" type="b" direction="out"/>
    </method>
    <method name="Focused">
      <arg name="title" type="s" direction="out"/>
    </method>
    <method name="Windows">
      <arg name="titles" type="as" direction="out"/>
    </method>
    <method name="Shown">
      <arg name="title" type="s" direction="in"/>
      <arg name="found" type="b" direction="out"/>
    </method>
    <method name="Minimize">
      <arg name="title" type="s" direction="in"/>
      <arg name="found" type="b" direction="out"/>
    </method>
    <method name="Close">
      <arg name="title" type="s" direction="in"/>
      <arg name="found" type="b" direction="out"/>
    </method>
    <method name="Overview">
      <arg name="shown" type="b" direction="in"/>
    </method>
    <method name="Search">
      <arg name="text" type="s" direction="in"/>
    </method>
    <method name="OverviewShown">
      <arg name="shown" type="b" direction="out"/>
    </method>
    <method name="DemandsAttention">
      <arg name="title" type="s" direction="in"/>
      <arg name="wants" type="b" direction="out"/>
    </method>
  </interface>
</node>`;

class Helper {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(XML, this);
        this._exported.export(Gio.DBus.session, '/test/orrely/Activate');
    }

    disable() {
        this._exported.unexport();
    }

    _find(title) {
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window.get_title() === title)
                return window;
        }
        // The desktop icons extension takes its windows out of get_window_actors().
        return global.display.list_all_windows().find(window => window.get_title() === title) || null;
    }

    Activate(title) {
        const window = this._find(title);
        if (window)
            Main.activateWindow(window);
        return window !== null;
    }

    Focused() {
        const window = global.display.focus_window;
        return window ? window.get_title() || '' : '';
    }

    Windows() {
        return global.display.list_all_windows().map(window => window.get_title() || '');
    }

    Shown(title) {
        return this._find(title) !== null;
    }

    Close(title) {
        const window = this._find(title);
        if (window)
            window.delete(global.get_current_time());
        return window !== null;
    }

    Minimize(title) {
        const window = this._find(title);
        if (window)
            window.minimize();
        return window !== null;
    }

    Overview(shown) {
        if (shown)
            Main.overview.show();
        else
            Main.overview.hide();
    }

    Search(text) {
        Main.overview.searchEntry.grab_key_focus();
        Main.overview.searchEntry.set_text(text);
    }

    OverviewShown() {
        return Main.overview.visible && !Main.overview.animationInProgress;
    }

    DemandsAttention(title) {
        const window = this._find(title);
        return window !== null && (window.demands_attention || window.urgent);
    }
}

function init() {
    return new Helper();
}
