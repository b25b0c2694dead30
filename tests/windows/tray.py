"""The icons Wine docks into trayer, found in the X window tree: trayer
reparents each XEmbed client into its panel, and Wine's tray icons are
windows of its explorer.exe. The tree is read with xwininfo, which reaches
the display as xdotool does."""

import re
import subprocess
from collections import namedtuple

Icon = namedtuple("Icon", "window x y width height")
Icon.centre_x = property(lambda icon: icon.x + icon.width // 2)
Icon.centre_y = property(lambda icon: icon.y + icon.height // 2)

LINE = re.compile(r"^(\s*)(0x[0-9a-f]+) (.*?)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$")


class TrayIcons:
    def __init__(self, desktop):
        self.desktop = desktop
        self.known = set(i.window for i in self.icons())

    def icons(self):
        """Wine's icons inside trayer's panel, with their places on the screen."""
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.desktop.env,
                             capture_output=True, text=True, timeout=30).stdout
        icons = []
        panel_indent = None
        for line in out.splitlines():
            match = LINE.match(line)
            if not match:
                continue
            indent, window, rest, width, height, x, y = match.groups()
            if '("panel" "trayer")' in rest:
                panel_indent = len(indent)
                continue
            if panel_indent is None:
                continue
            if len(indent) <= panel_indent:
                panel_indent = None
                continue
            if '"explorer.exe"' in rest and int(width) >= 8 and int(height) >= 8:
                icons.append(Icon(window, int(x), int(y), int(width), int(height)))
        return icons

    def new_icon(self):
        """An icon that was not there at the start or at the last forget(), or None."""
        fresh = [i for i in self.icons() if i.window not in self.known]
        return fresh[0] if fresh else None

    def forget(self):
        """Takes the icons now shown as known: a program that ended may leave
        its icon until trayer notices."""
        self.known = set(i.window for i in self.icons())
