# A stand-in for an application launcher (a dock, a menu, a file manager) on a Wayland desktop: one GTK
# window with the given title that, asked on standard input, gets an activation token for a launch from
# the compositor the way launchers do (GdkAppLaunchContext, which uses xdg-activation) and prints it.
# Prints "ready" once its window is shown and "input" at each key press in it (compositors want the
# serial of a recent input event for a token); each line "token" prints one token (an empty line when
# the compositor gave none); ends when standard input closes.
#
# Usage: launcher_client.py <app id> <title>
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

GLib.set_prgname(sys.argv[1])
window = Gtk.Window(title=sys.argv[2])
window.set_default_size(300, 200)
window.connect("key-press-event", lambda *_: print("input", flush=True) and False)
window.show_all()

# What is launched changes nothing about the token; it names the launch for the compositor.
launched = Gio.AppInfo.create_from_commandline("orrely", "Orrely", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
pending = b""


def on_input(source, condition):
    global pending
    chunk = os.read(0, 4096)
    if not chunk:
        Gtk.main_quit()
        return False
    pending += chunk
    *lines, pending = pending.split(b"\n")
    for line in lines:
        if line.strip() == b"token":
            context = Gdk.Display.get_default().get_app_launch_context()
            token = context.get_startup_notify_id(launched, []) or ""
            print(token, flush=True)
    return True


GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: print("ready", flush=True) and False)
Gtk.main()
