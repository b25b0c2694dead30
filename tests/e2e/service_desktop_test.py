#!/usr/bin/python3
"""The desktop program under Xvfb and `tessaline run` on one settings file:
whichever starts first runs, the other says so and ends (or, for the desktop,
shows the refusal box).

Usage: service_desktop_test.py --app-dir DIR
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import Desktop  # noqa: E402
from e2e_test import ERROR_TITLE, MAIN  # noqa: E402
from service_test import headless_env  # noqa: E402

REFUSAL = "このシステムを複数起動することはできません。"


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
