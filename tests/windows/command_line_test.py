#!/usr/bin/python3
"""The command line of the Windows programs under Wine, in a prefix of its
own and without a display: Japanese arguments reach both programs whole
(Windows gives them in UTF-16; the ANSI code page would turn them into "?"),
and the usage texts name the stops Windows has, not POSIX signals.

- `tessaline.com config folder add` with a Japanese `--settings` folder and a
  Japanese folder to watch makes the settings file in that folder, and
  `config show` shows the watched folder exactly;
- `Tessaline.exe --autostart 日本語` refuses the value, naming it exactly;
- `tessaline.com run --help` and `Tessaline.exe --help` say Ctrl+C and the
  console's closing, never SIGTERM or SIGHUP.

Usage: command_line_test.py --app-dir DIR [--wine-template DIR]
"""

import argparse
import os
import sys
import tempfile

from wine import WinePrefix, windows_path  # noqa: E402

SECONDS = 120


def run(prefix, argv):
    out = prefix.run(argv, timeout=SECONDS)
    return (out.returncode, out.stdout.decode("utf-8", "replace"),
            out.stderr.decode("utf-8", "replace"))


def check(prefix, app, root):
    cli = os.path.join(app, "tessaline.com")
    desktop = os.path.join(app, "Tessaline.exe")
    settings = os.path.join(root, "設定 ①日本")
    watched = os.path.join(root, "監視 フォルダ～髙")
    os.makedirs(watched)

    status, out, err = run(prefix, [cli, "config", "folder", "add", windows_path(watched),
                                    "--settings", windows_path(settings)])
    assert status == 0, (status, out, err)
    assert os.path.isfile(os.path.join(settings, "Tessaline.qzt")), (os.listdir(root), err)
    status, out, err = run(prefix, [cli, "config", "show", "--settings", windows_path(settings)])
    assert status == 0, (status, out, err)
    assert windows_path(watched) in out, out
    print("tessaline.com: a Japanese --settings folder and folder to watch arrive whole: ok")

    status, out, err = run(prefix, [desktop, "--autostart", "日本語①"])
    assert status == 2, (status, out, err)
    assert "「日本語①」は --autostart に指定できません。" in out + err, (out, err)
    print("Tessaline.exe: a Japanese argument arrives whole: ok")

    for argv in ([cli, "run", "--help"], [desktop, "--help"]):
        status, out, err = run(prefix, argv)
        assert status == 0, (argv, status, out, err)
        text = out + err
        assert "Ctrl+C またはコンソールを閉じると終了します" in text, (argv, text)
        assert "SIGTERM" not in text and "SIGHUP" not in text, (argv, text)
    print("usage texts: the stops of Windows, no POSIX signals: ok")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--wine-template")
    args = parser.parse_args()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with tempfile.TemporaryDirectory(prefix="tessaline-cli-") as root:
        prefix = WinePrefix(os.path.join(root, "wineprefix"), args.wine_template, env)
        try:
            check(prefix, args.app_dir, root)
        finally:
            prefix.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
