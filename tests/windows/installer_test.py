#!/usr/bin/python3
"""The Windows installer under Wine, silently (/S), in a prefix of its own:
it installs for the user alone into %LOCALAPPDATA%\\Programs\\Tessaline,
makes the Start menu entry 「フォルダ監視」 and its uninstall entry; the
installed program makes its settings in %LOCALAPPDATA%\\Tessaline and writes
nothing beside itself; the uninstaller, silent too, removes the program, the
entry, the Start menu entry and the program's start at login, and leaves the
settings.

Usage: installer_test.py --installer PATH [--wine-template DIR]
"""

import argparse
import os
import sys

from wine import WinePrefix  # noqa: E402  (puts tests/e2e on the path)
from desktop import run_on_desktop  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
ERROR_TITLE = "エラー"
MAIN = "Tessaline"
START_SECONDS = 90


def listing(folder):
    found = set()
    for parent, _, files in os.walk(folder):
        for name in files:
            found.add(os.path.relpath(os.path.join(parent, name), folder))
    return found


def check_installer(desktop, prefix, installer):
    programs = os.path.join(prefix.local_app_data(), "Programs", "Tessaline")
    settings = os.path.join(prefix.local_app_data(), "Tessaline")
    shortcut = os.path.join(prefix.start_menu(), "フォルダ監視.lnk")

    done = prefix.run([installer, "/S"], timeout=300)
    assert done.returncode == 0, done
    for name in ("Tessaline.exe", "tessaline.com", "tessaline-mailer.exe", "vorn.qzt",
                 "Qt6Core.dll", os.path.join("platforms", "qwindows.dll"), "uninstall.exe"):
        assert os.path.isfile(os.path.join(programs, name)), name
    assert os.path.isfile(shortcut), os.listdir(prefix.start_menu())
    uninstall = prefix.registry_value(UNINSTALL_KEY, "UninstallString")
    assert uninstall and "uninstall.exe" in uninstall, uninstall
    print("silent install: the program, the Start menu entry, the uninstall entry: ok")

    installed = listing(programs)
    program = prefix.popen([os.path.join(programs, "Tessaline.exe")], cwd=programs)
    try:
        # The first start asks for the mail settings once its settings file is made.
        box = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), START_SECONDS,
                               "the first start's box")
        assert os.path.isfile(os.path.join(settings, "Tessaline.qzt")), "no settings file"
        desktop.key(box[0], "Return")
        desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")
        assert listing(programs) == installed, listing(programs) ^ installed
    finally:
        program.kill()
        program.wait()
    prefix.wait_idle(60)
    assert listing(programs) == installed, listing(programs) ^ installed
    print("installed program: settings in %LOCALAPPDATA%\\Tessaline, nothing beside itself: ok")

    done = prefix.run([os.path.join(programs, "Tessaline.exe"), "--autostart", "on"], timeout=120)
    assert done.returncode == 0, done
    autostart = prefix.registry_value(RUN_KEY, "Tessaline")
    assert autostart and autostart.endswith('\\Tessaline.exe" --start'), autostart

    # The uninstaller runs from a copy of itself in %TEMP% and the first
    # process ends at once: wait for the folder to go.
    done = prefix.run([os.path.join(programs, "uninstall.exe"), "/S"], timeout=300)
    assert done.returncode == 0, done
    desktop.wait_for(lambda: not os.path.exists(programs), 120, "the program removed")
    prefix.wait_idle(120)
    assert not os.path.exists(shortcut), "the Start menu entry stayed"
    assert prefix.registry_value(UNINSTALL_KEY, "UninstallString") is None
    assert prefix.registry_value(RUN_KEY, "Tessaline") is None, "the start at login stayed"
    assert os.path.isfile(os.path.join(settings, "Tessaline.qzt")), "the settings went too"
    print("silent uninstall: program and entries removed, settings kept: ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--wine-template")
    args = parser.parse_args()

    def body(desktop, root):
        prefix = WinePrefix(os.path.join(root, "wineprefix"), args.wine_template,
                            desktop.env).with_display(desktop.env)
        try:
            check_installer(desktop, prefix, args.installer)
        finally:
            prefix.close()

    return run_on_desktop("tessaline-installer-", body, with_tray=False)


if __name__ == "__main__":
    sys.exit(main())
