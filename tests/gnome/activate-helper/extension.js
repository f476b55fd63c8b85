// Test helper: new windows of a headless Shell get no focus by themselves. Activate(title) focuses
// the first window with that title and answers whether there was one.
'use strict';
const {Gio} = imports.gi;
const Main = imports.ui.main;

const XML = `<node>
  <interface name="test.orrely.Activate">
    <method name="Activate">
      <arg name="title" type="s" direction="in"/>
      <arg name="found" type="b" direction="out"/>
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

    Activate(title) {
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window.get_title() === title) {
                Main.activateWindow(window);
                return true;
            }
        }
        return false;
    }
}

function init() {
    return new Helper();
}
