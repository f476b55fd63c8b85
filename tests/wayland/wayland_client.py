# A native Wayland client for the capture tests: GTK windows with the given titles under one app id
# (GTK takes it from the program name). Prints "ready" once they are shown; each line
# "<index>\t<title>" on standard input retitles a window; ends when standard input closes.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

GLib.set_prgname(sys.argv[1])
windows = []
for title in sys.argv[2:]:
    window = Gtk.Window(title=title)
    window.set_default_size(200, 100)
    window.show_all()
    windows.append(window)


pending = b""


def on_input(source, condition):
    # Reads what is there (several lines may come at once) without waiting for more.
    global pending
    chunk = os.read(0, 4096)
    if not chunk:
        Gtk.main_quit()
        return False
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        index, title = line.decode().split("\t", 1)
        windows[int(index)].set_title(title)
    return True


GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: print("ready", flush=True) and False)
Gtk.main()
