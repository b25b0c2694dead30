#!/usr/bin/python3
"""The desktop program under Xvfb and `tessaline run` on one settings file:
whichever starts first runs, the other says so and ends (or, for the desktop,
shows the refusal box).

Usage: service_desktop_test.py --app-dir DIR
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop, wait_until  # noqa: E402
from e2e_test import COMMAND4, ERROR_TITLE, MAIN  # noqa: E402
from service_test import headless_env  # noqa: E402

REFUSAL = "このシステムを複数起動することはできません。"


def status(cli):
    def as_json():
        done = subprocess.run([cli, "status", "--json"], env=headless_env(),
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done
        return json.loads(done.stdout)
    shown = as_json()
    text = subprocess.run([cli, "status"], env=headless_env(), capture_output=True, text=True,
                          timeout=60).stdout
    # The text says what the JSON says, unless the record changed in between.
    if as_json()["running"] == shown["running"]:
        assert text.startswith("監視：実行中\n" if shown["running"] else "監視：停止中\n"), text
    return shown


def check_watching_told(desktop, desktop_exe, cli):
    """`status` says watching only while a run watches: not after the service
    was killed (its record still says it watched), not while the desktop
    window is open before its run, and so once the run has started."""
    service = subprocess.Popen([cli, "run"], env=headless_env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: status(cli)["running"], 30, "the service watching")
        service.kill()
        service.wait(10)
        assert not status(cli)["running"], "a killed service reads as watching"
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
    program = desktop.start([desktop_exe])
    try:
        window = desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")[0]
        shown = wait_until(lambda: (lambda s: s if s["programOpen"] else None)(status(cli)), 30,
                           "the desktop's lock")
        assert not shown["running"], "an open window whose run has not started reads as watching"
        desktop.click_until(window, *COMMAND4, lambda: status(cli)["running"], 30,
                            "the desktop's run in the record")
        print("watching told: killed service, open window, desktop run: ok", flush=True)
    finally:
        program.kill()
        program.wait(10)


def install(app_dir, folder):
    """A portable copy: both programs keep their settings beside themselves."""
    os.makedirs(folder)
    for name in ("Tessaline", "tessaline-cli", "vorn.qzt"):
        shutil.copy2(os.path.join(app_dir, name), folder)
    return os.path.join(folder, "Tessaline"), os.path.join(folder, "tessaline-cli")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "app")
        desktop_exe, cli = install(args.app_dir, folder)
        subprocess.run([cli, "config", "mail", "--server", "127.0.0.1", "--from",
                        "tessaline@example.jp", "--to", "admin@example.jp"],
                       env=headless_env(), check=True, timeout=60, capture_output=True)
        assert os.path.isfile(os.path.join(folder, "Tessaline.qzt")), "settings not beside"
        desktop = Desktop(with_tray=False)
        service = None
        try:
            check_watching_told(desktop, desktop_exe, cli)
            # The desktop first: the service is refused and says so.
            first = desktop.start([desktop_exe])
            desktop.wait_for(lambda: desktop.visible(MAIN), 30, "the main window")
            refused = subprocess.run([cli, "run"], env=headless_env(), capture_output=True,
                                     text=True, timeout=60)
            assert refused.returncode == 1, refused
            assert REFUSAL in refused.stderr, refused.stderr
            print("desktop first: the service said", refused.stderr.strip(), flush=True)
            assert first.poll() is None, "the desktop program ended"
            first.kill()
            first.wait(10)

            # The service first: the desktop shows the refusal and never its window.
            service = subprocess.Popen([cli, "run"], env=headless_env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            lock = os.path.join(folder, "Tessaline.lock")
            desktop.wait_for(lambda: os.path.exists(lock), 30, "the service's lock")
            second = desktop.start([desktop_exe])
            desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 30, "the refusal box")
            assert not desktop.visible(MAIN), "the desktop opened its window beside the service"
            print("service first: the desktop shows its refusal box", flush=True)
            assert service.poll() is None, "the service ended"
            second.kill()
            second.wait(10)
            service.send_signal(signal.SIGTERM)
            assert service.wait(30) == 0
            assert not os.path.exists(lock), "the service left its lock"
        finally:
            if service and service.poll() is None:
                service.kill()
                service.wait()
            desktop.close()
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
