# A native Wayland client for the capture tests: GTK windows with the given titles under one app id
# (GTK takes it from the program name). Prints "ready" once they are shown; each line
# "<index>\t<title>" on standard input retitles a window; ends when standard input closes.
#
# It also stands in for an application launcher (a dock, a menu): each line "token" prints an
# activation token for a launch, got from the compositor as launchers get one (GdkAppLaunchContext,
# which uses xdg-activation; an empty line when there is none), and it prints "input" at each key
# press in its windows (compositors want the serial of a recent input event for a token).
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def tell(line):
    try:
        print(line, flush=True)
    except OSError:
        pass  # a reader that only waited for "ready" has gone


GLib.set_prgname(sys.argv[1])
windows = []
for title in sys.argv[2:]:
    window = Gtk.Window(title=title)
    window.set_default_size(200, 100)
    window.connect("key-press-event", lambda *_: tell("input") and False)
    window.show_all()
    windows.append(window)

# What is launched changes nothing about the token; it names the launch for the compositor.
launched = Gio.AppInfo.create_from_commandline("orrely", "Orrely", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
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
        if line == b"token":
            context = Gdk.Display.get_default().get_app_launch_context()
            tell(context.get_startup_notify_id(launched, []) or "")
            continue
        index, title = line.decode().split("\t", 1)
        windows[int(index)].set_title(title)
    return True


GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: print("ready", flush=True) and False)
Gtk.main()
