#!/usr/bin/env python3
"""Installing: into a prefix with `cmake --install`, and as a Debian package built by cpack, whose
desktop entry starts the installed executable on a private desktop.

Usage: install_e2e.py <build directory>"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Desktop, TestFailure, wait_for  # noqa: E402

APP_ID = "net.zennary.Orrely"
INSTALLED = [
    "bin/orrely",
    f"share/applications/{APP_ID}.desktop",
    f"share/metainfo/{APP_ID}.metainfo.xml",
] + [f"share/icons/hicolor/{size}/apps/{APP_ID}.png" for size in ("32x32", "128x128", "256x256", "1024x1024")]


def check(condition, message):
    if not condition:
        raise TestFailure(message)
    print("ok -", message, flush=True)


def ended(pid):
    """Gone, or a zombie its new parent has not reaped yet (gio launched it and left)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def run(args, **kw):
    p = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if p.returncode != 0:
        raise TestFailure(f"{args} failed ({p.returncode}): {(p.stdout + p.stderr)[-2000:]}")
    return p


def main(build):
    work = tempfile.mkdtemp(prefix="orrely-install-")
    try:
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", build, "--prefix", prefix])
        missing = [f for f in INSTALLED if not os.path.isfile(os.path.join(prefix, f))]
        check(not missing, f"cmake --install puts the executable, desktop entry, metadata and icons in place {missing}")
        check(os.access(os.path.join(prefix, "bin/orrely"), os.X_OK), "the installed executable can be run")
        out = run(["desktop-file-validate", os.path.join(prefix, INSTALLED[1])])
        check(not out.stdout.strip(), f"the desktop entry passes desktop-file-validate {out.stdout.strip()}")
        run(["appstreamcli", "validate", "--no-net", os.path.join(prefix, INSTALLED[2])])
        check(True, "the AppStream metadata passes appstreamcli validate")

        debs = os.path.join(work, "deb")
        run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", debs])
        packages = glob.glob(os.path.join(debs, "*.deb"))
        check(len(packages) == 1, f"cpack -G DEB builds one package ({[os.path.basename(p) for p in packages]})")
        deb = packages[0]
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        needed = ["xdg-utils", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libsqlite3-0", "libcurl4"]
        check(all(n in depends for n in needed),
              f"its dependencies come from the linked libraries, plus xdg-utils ({depends.strip()[:200]})")
        contents = run(["dpkg-deb", "-c", deb]).stdout
        check(all(f"./usr/{f}" in contents for f in INSTALLED), "it installs the same files under /usr")

        # Unpacked into a throw-away root and started the way a menu starts it: from its entry.
        root = os.path.join(work, "root")
        run(["dpkg-deb", "-x", deb, root])
        desktop = Desktop().start()
        try:
            env = dict(desktop.env)
            env["PATH"] = os.path.join(root, "usr/bin") + ":" + env["PATH"]
            env["XDG_DATA_DIRS"] = os.path.join(root, "usr/share") + ":/usr/share"
            entry = os.path.join(root, "usr/share/applications", f"{APP_ID}.desktop")
            desktop.spawn(["gio", "launch", entry], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = wait_for(lambda: desktop.run(["xdotool", "search", "--onlyvisible", "--classname", APP_ID],
                                                  check=False).stdout.split(), 60, "the installed application's window")[0]
            pid = int(desktop.run(["xdotool", "getwindowpid", window]).stdout.strip())
            exe = os.readlink(f"/proc/{pid}/exe")
            check(exe == os.path.join(root, "usr/bin/orrely"),
                  f"its desktop entry starts the installed executable ({exe})")
            try:
                desktop.click_tray_item(pid, "Quit")
            except TestFailure:
                pass  # it may end before it answers the menu event; it must end all the same
            wait_for(lambda: ended(pid), 15, "the application to quit")
        finally:
            desktop.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        main(sys.argv[1])
    except TestFailure as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
