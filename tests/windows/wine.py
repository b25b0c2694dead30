"""Windows programs under Wine for the end-to-end runs: a Wine prefix of the
run's own (copied from the build's prepared one, which saves Wine's first
start), Windows paths of Linux folders, and the prefix's processes ended
with it."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def windows_path(path):
    """The path as a Windows program sees it: drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePrefix:
    """A Wine prefix in `folder`, copied from `template` when one is given,
    else made by wineboot. close() ends every process of this prefix alone
    (wineserver -k with the same WINEPREFIX) and removes it."""

    def __init__(self, folder, template=None, env=None):
        self.folder = folder
        self.env = dict(env or os.environ, WINEPREFIX=folder, **WINE_ENV)
        if template and os.path.isfile(os.path.join(template, "system.reg")):
            shutil.copytree(template, folder, symlinks=True)
        else:
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._profile = None

    def with_display(self, display_env):
        self.env.update({k: v for k, v in display_env.items() if k == "DISPLAY"})
        self.env.pop("QT_QPA_PLATFORM", None)
        return self

    def profile(self):
        """%USERPROFILE% as a Linux path, as Wine names the user of this process."""
        if self._profile is None:
            out = self.run(["cmd", "/c", "echo", "%USERPROFILE%"], timeout=120)
            path = out.stdout.decode("utf-8", "replace").strip()
            assert path[:3].upper() == "C:\\", out
            self._profile = os.path.join(self.folder, "drive_c", *path[3:].split("\\"))
        return self._profile

    def local_app_data(self):
        """%LOCALAPPDATA% as a Linux path."""
        return os.path.join(self.profile(), "AppData", "Local")

    def start_menu(self):
        return os.path.join(self.profile(), "AppData", "Roaming", "Microsoft", "Windows",
                            "Start Menu", "Programs")

    def popen(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.STDOUT)
        return subprocess.Popen(["wine", *argv], env=self.env, **kwargs)

    def run(self, argv, timeout, **kwargs):
        return subprocess.run(["wine", *argv], env=self.env, timeout=timeout,
                              capture_output=True, **kwargs)

    def registry_value(self, key, name):
        """A value under HKEY_CURRENT_USER as `reg query` prints it, or None."""
        out = self.run(["reg", "query", key, "/v", name], timeout=120)
        for line in out.stdout.decode("utf-8", "replace").splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2].strip()
        return None

    def wait_idle(self, timeout):
        """Waits for every process of the prefix to end."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=timeout)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)
