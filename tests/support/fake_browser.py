"""A GTK window standing for a browser: a toolbar of <filler> buttons (a browser's own controls) and
two tab pages exposed as web documents with their address in "DocURL", the second one showing. As
browsers do, the shown document is named after its page and the window after the document. Like
a real browser it offers its accessible tree only when the desktop's accessibility was switched on
before it started, or when GNOME_ACCESSIBILITY=1 asks for it. Lines on standard input: "title <text>"
renames the page (its document and the window); "spin <ms>" renames it every <ms> milliseconds ("Loading 1", "Loading 2", ...)
until "still". Prints "ready" once its window is shown.

Usage: fake_browser.py <shown address> <title> <hidden address> [<filler>]"""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Atk", "1.0")
from gi.repository import Gio, GLib  # noqa: E402


def accessibility_enabled():
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.a11y.Status", "IsEnabled")), GLib.VariantType("(v)"),
                              Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
        return bool(reply.unpack()[0])
    except GLib.Error:
        return False


if os.environ.get("GNOME_ACCESSIBILITY") == "1" or accessibility_enabled():
    os.environ.pop("NO_AT_BRIDGE", None)
else:
    os.environ["NO_AT_BRIDGE"] = "1"

from gi.repository import Atk, Gtk  # noqa: E402

SHOWN, TITLE, HIDDEN = sys.argv[1], sys.argv[2], sys.argv[3]
FILLER = int(sys.argv[4]) if len(sys.argv) > 4 else 0
spinner = None
loads = 0


class Page(Atk.Object, Atk.Document):
    def __init__(self, address, showing, index, name):
        super().__init__()
        self.address, self.showing, self.index = address, showing, index
        self.set_role(Atk.Role.DOCUMENT_WEB)
        self.set_name(name)

    def do_get_document_attribute_value(self, name):
        return self.address if name == "DocURL" else None

    def do_ref_state_set(self):
        states = Atk.StateSet.new()
        states.add_state(Atk.StateType.ENABLED)
        if self.showing:
            states.add_state(Atk.StateType.VISIBLE)
            states.add_state(Atk.StateType.SHOWING)
        return states

    def do_get_index_in_parent(self):
        return self.index


class Tab(Gtk.DrawingArea):
    def __init__(self, address, showing, index, name):
        super().__init__()
        self.page = Page(address, showing, index, name)

    def do_get_accessible(self):
        if self.page.get_parent() is None and self.get_parent() is not None:
            self.page.set_parent(self.get_parent().get_accessible())
        return self.page


def rename(title):
    shown_tab.page.set_name(title)
    window.set_title(title)


def spin():
    global loads
    loads += 1
    rename("Loading %d" % loads)
    return True


def on_input(channel, condition):
    global spinner
    line = channel.readline()
    if not line:
        app.quit()
        return False
    if line.startswith("title "):
        rename(line[6:].rstrip("\n"))
    elif line.startswith("spin "):
        spinner = GLib.timeout_add(int(line[5:]), spin)
    elif line.startswith("still") and spinner is not None:
        GLib.source_remove(spinner)
        spinner = None
    return True


# On Wayland the window's app id is the program's name.
GLib.set_prgname("org.mozilla.firefox")
app = Gtk.Application(application_id="org.mozilla.firefox", flags=Gio.ApplicationFlags.NON_UNIQUE)


def on_activate(app):
    global window, shown_tab
    window = Gtk.ApplicationWindow(application=app, title=TITLE)
    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    toolbar = Gtk.Box()
    for i in range(FILLER):
        toolbar.add(Gtk.Button(label="b%d" % i))
    outer.add(toolbar)
    box = Gtk.Box()
    box.add(Tab(HIDDEN, False, 0, "Hidden page"))
    shown_tab = Tab(SHOWN, True, 1, TITLE)
    box.add(shown_tab)
    outer.add(box)
    window.add(outer)
    window.set_default_size(300, 200)
    window.show_all()
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)


app.connect("activate", on_activate)
app.run([sys.argv[0]])
