#!/usr/bin/python3
"""The tray steps of the end-to-end run under real panels, all under Xvfb:
xfce4-panel's, lxqt-panel's or mate-panel's notification area
(StatusNotifierItems over D-Bus) with xfwm4 as the window manager, GNOME Shell 43 on X11 with Debian's
AppIndicator extension (window manager and top bar in one), trayer and
LXDE's lxpanel, XEmbed trays, with xfwm4, and Cinnamon (muffin and its panel:
StatusNotifierItems through xapp-sn-watcher, or its XEmbed notification area
alone).

With the panel started before the program: the start button hides the window
and the icon shows; the panel's own gestures bring the window back (a click
and a double-click on a StatusNotifierItem host, a double-click on XEmbed,
where one click does nothing; on GNOME a double-click, or a click that opens
the menu), the menu's 「表示」 too; the same after a minimise (or, on GNOME,
which minimises no window without a minimise button, after the start button
again); a second start brings the hidden window back, shows the refusal and
ends with 0; the menu's 「終了」 ends the program with 0. On xfce, lxqt and
mate also with the panel started after the program, as an autostart order may have
it, and both windows open centred on the area the panel leaves, frame
included.

Usage: tray_panel_test.py --app-dir DIR [--panel xfce|lxqt|mate|gnome|trayer|lxde|
                          cinnamon|cinnamon-xembed]
                          [--screenshots DIR]
"""

import argparse
import hashlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility import start_session_bus  # noqa: E402
from desktop import gone_window_errors, run_on_desktop  # noqa: E402
from status_notifier import StatusNotifierQueries  # noqa: E402
from e2e_test import (CHOOSER_TITLE, COMMAND0, COMMAND1, COMMAND4,  # noqa: E402
                      ERROR_TITLE, MAIL_TITLE, MAIN, MAILSET_CLOSE, install, seed)
from Xlib import X, display  # noqa: E402

PANEL_HEIGHT = 32
# The icon's folder colours (see src/ui/tessaline_icon.cpp), drawn without
# antialiasing; a panel that scales the icon (GNOME's top bar) blends them a
# little, hence the tolerance per channel.
ICON_COLOURS = ((255, 204, 51), (255, 230, 128))
ICON_COLOUR_TOLERANCE = 24

# One panel along the top edge: the notification area, and right of it the
# workspace switcher, which moves under the pointer when the tray shrinks.
XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="%d"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
    <property name="plugin-2" type="string" value="pager"/>
  </property>
</channel>
""" % PANEL_HEIGHT

LXQT_PANEL_CONFIG = """[General]
panels=panel1

[panel1]
plugins=statusnotifier
position=Top
panelSize=%d
iconSize=22
alignment=-1

[statusnotifier]
type=statusnotifier
""" % PANEL_HEIGHT

PANELS = {
    # command, config file below $XDG_CONFIG_HOME, its text
    "xfce": (["xfce4-panel", "--disable-wm-check"],
             "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", XFCE_PANEL_CONFIG),
    "lxqt": (["lxqt-panel"], "lxqt/panel.conf", LXQT_PANEL_CONFIG),
    # Its default layout: a top panel with the notification area, a bottom
    # one with the window list.
    "mate": (["mate-panel"], None, None),
}


class PanelSession(StatusNotifierQueries):
    """A D-Bus session, xfwm4 and, on demand, a StatusNotifierItem panel
    (xfce4-panel or lxqt-panel) on the desktop."""

    protocol = "sni"
    checks_centring = True
    starts_late = True
    can_minimise = True
    # A StatusNotifierItem host sends one activation per click.
    gestures = ["click", "double-click", "menu"]

    def __init__(self, desktop, root, panel):
        self.desktop = desktop
        self.name = panel
        self.command, config, text = PANELS[panel]
        home = os.path.join(root, "home")
        os.makedirs(os.path.join(home, ".config"))
        if config:
            config = os.path.join(home, ".config", config)
            os.makedirs(os.path.dirname(config))
            with open(config, "w") as f:
                f.write(text)
        desktop.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        start_session_bus(desktop, os.path.join(root, "runtime"))
        start_xfwm4(desktop)
        self.panel = None

    @property
    def bus_env(self):
        return self.desktop.env

    def start_panel(self):
        self.panel = self.desktop.start(self.command)
        self.desktop.wait_started(self.panel, self.host_ready, "the panel's notification area")

    def stop_panel(self):
        if self.panel:
            self.panel.kill()
            self.panel.wait()
            self.panel = None
            self.desktop.wait_for(lambda: not self.host_ready(), 10, "the panel to go")


class TrayerSession(PanelSession):
    """xfwm4 and trayer, an XEmbed tray with no StatusNotifierItem host."""

    protocol = "xembed"
    starts_late = False
    gestures = ["double-click", "menu"]

    def __init__(self, desktop, root):
        self.desktop = desktop
        self.name = "trayer"
        self.command = ["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                        "--height", str(PANEL_HEIGHT), "--SetDockType", "true",
                        "--expand", "false"]
        desktop.env.update(HOME=os.path.join(root, "home"))
        os.makedirs(desktop.env["HOME"])
        start_session_bus(desktop, os.path.join(root, "runtime"))
        start_xfwm4(desktop)
        self.panel = None

    def start_panel(self):
        self.panel = self.desktop.start(self.command)
        self.desktop.wait_started(self.panel, lambda: self.desktop.search("--class", "trayer"),
                                  "trayer")

    def stop_panel(self):
        if self.panel:
            self.panel.kill()
            self.panel.wait()
            self.panel = None


LXPANEL_CONFIG = """Global {
  edge=top
  align=left
  margin=0
  widthtype=percent
  width=100
  height=%d
  iconsize=24
  setdocktype=1
  setpartialstrut=1
}
Plugin {
  type=tray
}
""" % PANEL_HEIGHT


class LxpanelSession(TrayerSession):
    """xfwm4 and LXDE's lxpanel, whose tray takes XEmbed icons only."""

    def __init__(self, desktop, root):
        super().__init__(desktop, root)
        self.name = "lxde"
        config = os.path.join(desktop.env["HOME"], ".config", "lxpanel", "tessaline", "panels",
                              "panel")
        os.makedirs(os.path.dirname(config))
        with open(config, "w") as f:
            f.write(LXPANEL_CONFIG)
        desktop.env["XDG_CONFIG_HOME"] = os.path.join(desktop.env["HOME"], ".config")
        self.command = ["lxpanel", "--profile", "tessaline"]

    def start_panel(self):
        self.panel = self.desktop.start(self.command)
        # Its tray comes up before its strut: windows are centred on the area
        # the window manager announces once it counts the panel.
        self.desktop.wait_started(
            self.panel, lambda: tray_owned(self.desktop) and
            (work_area_top(self.desktop) or 0) >= PANEL_HEIGHT, "lxpanel's tray and strut")


class CinnamonSession(TrayerSession):
    """Cinnamon (muffin, window manager and compositor, and its panel) in a
    private home with its own dconf settings, its panel along the top. As
    Debian installs it, with xapp-sn-watcher, its panel shows
    StatusNotifierItems in its XApp status applet; with the notification area
    alone ("cinnamon-xembed") nothing starts the watcher, and Qt's icon is an
    XEmbed one. Neither has the window list, which would show the window's
    own icon, the look of the tray icon."""

    starts_late = False

    def __init__(self, desktop, root, sni):
        self.desktop = desktop
        self.name = "cinnamon" if sni else "cinnamon-xembed"
        if sni:
            self.protocol = "sni"
            self.gestures = PanelSession.gestures
        home = os.path.join(root, "home")
        os.makedirs(home)
        desktop.env.update(
            HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_DATA_HOME=os.path.join(home, ".local", "share"),
            XDG_CACHE_HOME=os.path.join(home, ".cache"),
            XDG_SESSION_TYPE="x11", XDG_CURRENT_DESKTOP="X-Cinnamon", GSETTINGS_BACKEND="dconf",
            LIBGL_ALWAYS_SOFTWARE="1")
        start_session_bus(desktop, os.path.join(root, "runtime"))
        applets = ["panel1:right:0:systray@cinnamon.org"]
        if sni:
            applets.append("panel1:right:1:xapp-status@cinnamon.org")
        for key, value in (("panels-enabled", "['1:0:top']"),
                           ("panels-height", "['1:%d']" % PANEL_HEIGHT),
                           ("enabled-applets", repr(applets))):
            subprocess.run(["gsettings", "set", "org.cinnamon", key, value],
                           env=desktop.env, check=True, timeout=30)
        self.command = ["cinnamon", "--replace"]
        self.panel = None

    @property
    def bus_env(self):
        return self.desktop.env

    def start_panel(self):
        self.panel = self.desktop.start(self.command)

        def ready():
            if (work_area_top(self.desktop) or 0) < PANEL_HEIGHT:
                return False
            return self.host_ready() if self.protocol == "sni" else tray_owned(self.desktop)
        self.desktop.wait_started(self.panel, ready, "Cinnamon's panel and its %s" % (
            "StatusNotifierItem host" if self.protocol == "sni" else "tray"))


def tray_owned(desktop):
    """Whether an XEmbed tray holds the screen's tray selection."""
    conn = display.Display(desktop.display)
    try:
        return conn.get_selection_owner(conn.intern_atom("_NET_SYSTEM_TRAY_S0")) != X.NONE
    finally:
        conn.close()


class GnomeSession(PanelSession):
    """GNOME Shell as an X11 window manager and compositor with Debian's
    AppIndicator extension, in a private home with its own dconf settings. A
    second private session bus stands in for the system bus these machines
    lack. The shell starts in the overview; Escape leaves it."""

    checks_centring = False
    starts_late = False
    can_minimise = False
    # The extension opens the menu of an icon that has one on a click and
    # activates it on a double click.
    gestures = ["double-click", "click-menu", "menu"]
    EXTENSION = "ubuntu-appindicators@ubuntu.com"

    def __init__(self, desktop, root):
        self.desktop = desktop
        self.name = "gnome"
        home = os.path.join(root, "home")
        os.makedirs(home)
        desktop.env.update(
            HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_DATA_HOME=os.path.join(home, ".local", "share"),
            XDG_CACHE_HOME=os.path.join(home, ".cache"),
            XDG_SESSION_TYPE="x11", XDG_CURRENT_DESKTOP="GNOME", GSETTINGS_BACKEND="dconf",
            LIBGL_ALWAYS_SOFTWARE="1")
        start_session_bus(desktop, os.path.join(root, "runtime"))
        system = desktop.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               read_output=True)
        desktop.env["DBUS_SYSTEM_BUS_ADDRESS"] = system.stdout.readline().decode().strip()
        for key, value in (("disable-user-extensions", "false"),
                           ("enabled-extensions", "['%s']" % self.EXTENSION)):
            subprocess.run(["gsettings", "set", "org.gnome.shell", key, value],
                           env=desktop.env, check=True, timeout=30)
        self.command = ["gnome-shell", "--x11", "--replace"]
        self.panel = None

    def start_panel(self):
        self.panel = self.desktop.start(self.command)
        self.desktop.wait_started(self.panel, self.host_ready, "the AppIndicator extension's host")
        self.desktop.wait_for(self.leave_overview, 30, "the overview to close")

    def overview_active(self):
        reply = self.bus_call("--dest=org.gnome.Shell", "/org/gnome/Shell",
                              "org.freedesktop.DBus.Properties.Get",
                              "string:org.gnome.Shell", "string:OverviewActive")
        return "boolean false" not in reply

    def leave_overview(self):
        if not self.overview_active():
            return True
        self.bus_call("--dest=org.gnome.Shell", "/org/gnome/Shell",
                      "org.freedesktop.DBus.Properties.Set", "string:org.gnome.Shell",
                      "string:OverviewActive", "variant:boolean:false")
        return False

    def stop_panel(self):
        if self.panel:
            self.panel.kill()
            self.panel.wait()
            self.panel = None


def find_icon(desktop):
    """The centre of the program's icon in the panel, or None."""
    width = int(desktop.xdotool("getdisplaygeometry").split()[0])
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "-crop",
                          "%dx%d+0+0" % (width, PANEL_HEIGHT), "rgb:-"],
                         env=desktop.env, capture_output=True).stdout
    hits = []
    for i in range(0, len(raw) - 2, 3):
        pixel = raw[i:i + 3]
        if any(all(abs(a - b) <= ICON_COLOUR_TOLERANCE for a, b in zip(pixel, colour))
               for colour in ICON_COLOURS):
            hits.append(((i // 3) % width, (i // 3) // width))
    if len(hits) < 20:
        return None
    xs = sorted(x for x, _ in hits)
    ys = sorted(y for _, y in hits)
    return xs[len(xs) // 2], ys[len(ys) // 2]


def frame_offset_from_centre(desktop, window):
    """How far the centre of the window's frame stands from the centre of the
    work area (the screen less the panel), as (dx, dy); None while the window
    manager has not framed it."""
    conn = display.Display(desktop.display)
    try:
        return _frame_offset(conn, window)
    except gone_window_errors():  # replaced while it was being framed
        return None
    finally:
        conn.close()


def _frame_offset(conn, window):
    root = conn.screen().root
    client = conn.create_resource_object("window", int(window))
    extents = client.get_full_property(conn.intern_atom("_NET_FRAME_EXTENTS"),
                                       X.AnyPropertyType)
    area = root.get_full_property(conn.intern_atom("_NET_WORKAREA"), X.AnyPropertyType)
    if not extents or not area:
        return None
    left, right, top, bottom = extents.value[:4]
    area_x, area_y, area_width, area_height = area.value[:4]
    geometry = client.get_geometry()
    origin = client.translate_coords(root, 0, 0)
    frame_x, frame_y = -origin.x - left, -origin.y - top
    frame_width = geometry.width + left + right
    frame_height = geometry.height + top + bottom
    return (frame_x + frame_width / 2 - (area_x + area_width / 2),
        frame_y + frame_height / 2 - (area_y + area_height / 2))


def start_xfwm4(desktop):
    xfwm4 = desktop.start(["xfwm4", "--compositor=off", "--sm-client-disable"])
    # Windows are centred on the work area the window manager announces.
    desktop.wait_started(xfwm4, lambda: work_area_top(desktop) is not None, "xfwm4's work area")


def work_area(desktop):
    """The window manager's work area as [x, y, width, height], or None."""
    conn = display.Display(desktop.display)
    try:
        area = conn.screen().root.get_full_property(conn.intern_atom("_NET_WORKAREA"),
                                                    X.AnyPropertyType)
        return list(area.value[:4]) if area else None
    finally:
        conn.close()


def work_area_top(desktop):
    area = work_area(desktop)
    return area[1] if area else None


def transient_for(desktop, window):
    """The window that `window` is transient for; None while it has none, or
    once it went away."""
    conn = display.Display(desktop.display)
    try:
        client = conn.create_resource_object("window", int(window))
        owner = client.get_full_property(conn.intern_atom("WM_TRANSIENT_FOR"), X.AnyPropertyType)
        return owner.value[0] if owner else None
    except gone_window_errors():
        return None
    finally:
        conn.close()


def wait_transient(desktop, title, window, what):
    """Waits for a window named `title` that is transient for `window`: the
    one found first may be replaced by the one the user gets."""
    def owners():
        return {w: transient_for(desktop, w) for w in desktop.visible(title)}
    desktop.wait_for(lambda: int(window) in owners().values(), 10,
                     "%s transient for the main window %s" % (what, window),
                     seen=lambda: "%s windows and what each is transient for: %r" % (title, owners()))


def assert_centred(desktop, window, what):
    def centred():
        offset = frame_offset_from_centre(desktop, window)
        return offset is not None and abs(offset[0]) <= 1 and abs(offset[1]) <= 1
    try:
        desktop.wait_for(centred, 5, what + " centred")
    except AssertionError:
        raise AssertionError("%s stands %s off the centre (%s)" %
                             (what, frame_offset_from_centre(desktop, window),
                              placement(desktop, window)))


def placement(desktop, window):
    """What the window's place is worked out from: its frame extents, the
    work area and the window's own geometry on the screen."""
    conn = display.Display(desktop.display)
    try:
        root = conn.screen().root
        client = conn.create_resource_object("window", int(window))
        extents = client.get_full_property(conn.intern_atom("_NET_FRAME_EXTENTS"),
                                           X.AnyPropertyType)
        area = root.get_full_property(conn.intern_atom("_NET_WORKAREA"), X.AnyPropertyType)
        geometry = client.get_geometry()
        origin = client.translate_coords(root, 0, 0)
        return "frame extents (left, right, top, bottom) %s, work area %s, window %dx%d at %d,%d" % (
            list(extents.value[:4]) if extents else None, list(area.value[:4]) if area else None,
            geometry.width, geometry.height, -origin.x, -origin.y)
    except gone_window_errors():
        return "the window went"
    finally:
        conn.close()


def check_windows_centred(desktop, window):
    assert_centred(desktop, window, "the main window")
    # A click again does nothing once the dialog is open: it is modal. Muffin
    # was seen to take the first click on a window it has just mapped.
    mailset = desktop.click_until(window, *COMMAND0, lambda: desktop.visible(MAIL_TITLE), 15,
                                  "mail settings")[0]
    assert_centred(desktop, mailset, "the mail settings window")
    wait_transient(desktop, MAIL_TITLE, window, "the mail settings window")
    desktop.click(mailset, *MAILSET_CLOSE)
    desktop.wait_for(lambda: not desktop.visible(MAIL_TITLE), 10, "the mail settings to close")
    chooser = desktop.click_until(window, *COMMAND1, lambda: desktop.visible(CHOOSER_TITLE), 15,
                                  "the chooser")[0]
    wait_transient(desktop, CHOOSER_TITLE, window, "the folder chooser")
    desktop.key(chooser, "Escape")
    desktop.wait_for(lambda: not desktop.visible(CHOOSER_TITLE), 10, "the chooser to close")
    print("both windows centred on the work area, frame included; "
          "the mail settings window and the chooser transient for the main window: ok")


def screen_digest(desktop):
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                         env=desktop.env, capture_output=True).stdout
    return hashlib.sha1(raw).hexdigest()


def wait_for_icon(desktop):
    return desktop.wait_for(lambda: find_icon(desktop), 20, "the icon in the panel")


def open_menu(desktop, icon, button):
    before = screen_digest(desktop)
    desktop.click_screen(*icon, button=button)
    desktop.wait_for(lambda: screen_digest(desktop) != before, 10, "the icon's menu")


MENU_ATTEMPTS = 3


def choose_from_menu(desktop, icon, button, entry, effect, what, shot=None):
    """Opens the icon's menu with `button` and takes its entry (0 first) by
    keyboard, again after an Escape until effect() holds: Cinnamon's status
    applet was seen, for a click just after the icon came back, to open no
    menu or none that took the keys, and the full one for a later click; and
    under muffin a menu that took the keys once left the root window's
    picture as it was, so the keys go after that wait even without a change."""
    for attempt in range(1, MENU_ATTEMPTS + 1):
        try:
            open_menu(desktop, icon, button)
            if shot and attempt == 1:
                desktop.screenshot(shot)
        except AssertionError:
            print("no change on the screen after the click on the icon")
        for _ in range(entry):
            desktop.xdotool("key", "Down")
        desktop.xdotool("key", "Down")
        desktop.xdotool("key", "Return")
        try:
            return desktop.wait_for(effect, 10, what)
        except AssertionError:
            if attempt == MENU_ATTEMPTS:
                raise
            print("waited in vain for %s after the menu; opening it again" % what)
            desktop.xdotool("key", "Escape")
    return None


def restore_from_icon(desktop, session, gesture):
    """Brings the window back with a gesture on the icon: "click",
    "double-click", "menu" (a right click, then 「表示」, the menu's first entry,
    by keyboard) or "click-menu" (a left click opens the menu, then 「表示」)."""
    icon = wait_for_icon(desktop)
    if session.protocol == "sni":
        assert session.registered_items(), "the icon is not a StatusNotifierItem"
    if gesture in ("menu", "click-menu"):
        choose_from_menu(desktop, icon, 3 if gesture == "menu" else 1, 0,
                         lambda: desktop.visible(MAIN), "the window to come back")
    else:
        workspace = current_desktop(desktop)
        desktop.click_screen(*icon, repeat=2 if gesture == "double-click" else 1)
    try:
        window = desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the window back")[0]
    except AssertionError as error:
        if gesture == "double-click":
            raise AssertionError("%s; the screen shows workspace %s, it showed %s" %
                                 (error, current_desktop(desktop), workspace)) from None
        raise
    desktop.wait_for(lambda: not find_icon(desktop), 10, "the icon to go")
    if gesture == "double-click":
        # The second click landed on the icon, not on what took its place.
        assert current_desktop(desktop) == workspace, \
            "the double-click switched from workspace %s to %s" % (workspace,
                                                                  current_desktop(desktop))
        on = window_desktop(desktop, window)
        assert on in (workspace, None, 0xFFFFFFFF), \
            "the window is on workspace %s, the screen shows %s" % (on, workspace)
    return window


def current_desktop(desktop):
    """_NET_CURRENT_DESKTOP, the workspace the screen shows, or None."""
    conn = display.Display(desktop.display)
    try:
        value = conn.screen().root.get_full_property(
            conn.intern_atom("_NET_CURRENT_DESKTOP"), X.AnyPropertyType)
        return value.value[0] if value else None
    finally:
        conn.close()


def switch_to_workspace(desktop, number):
    """Asks for the workspace until the window manager shows it (xdotool
    refuses while the window manager has not announced its workspaces)."""
    if current_desktop(desktop) == number:
        return True
    subprocess.run(["xdotool", "set_desktop", str(number)], env=desktop.env,
                   capture_output=True, timeout=30)
    return current_desktop(desktop) == number


def window_desktop(desktop, window):
    """_NET_WM_DESKTOP of the window, or None."""
    conn = display.Display(desktop.display)
    try:
        client = conn.create_resource_object("window", int(window))
        value = client.get_full_property(conn.intern_atom("_NET_WM_DESKTOP"), X.AnyPropertyType)
        return value.value[0] if value else None
    except gone_window_errors():
        return None
    finally:
        conn.close()


def check_single_click_is_no_restore_on_xembed(desktop):
    """An XEmbed tray sees the clicks themselves: one click is no double click."""
    desktop.click_screen(*wait_for_icon(desktop))
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        assert not desktop.visible(MAIN), "a single click on an XEmbed icon restored the window"
        time.sleep(0.1)


def hide_by_minimising(desktop, window):
    desktop.xdotool("windowminimize", window)
    desktop.wait_for(lambda: not desktop.visible(MAIN), 10, "the window to minimise")
    wait_for_icon(desktop)


def hide(desktop, session, window):
    """Into the tray by a minimise where the window manager allows one (mutter
    refuses to minimise a window without a minimise button), else by the start
    button, which starts a run inside the running one."""
    if session.can_minimise:
        hide_by_minimising(desktop, window)
        return
    desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the main window shown")
    # mutter may take the first click on a window it has just mapped again
    # for itself; click again while the window stays.
    desktop.click_until(window, *COMMAND4, lambda: not desktop.visible(MAIN), 9,
                        "the window to hide")
    wait_for_icon(desktop)


def check_second_start_shows_the_window(desktop, exe, program):
    second = desktop.start([exe])
    desktop.wait_for(lambda: desktop.visible(MAIN), 15, "the hidden window back at a second start")
    refusal = desktop.wait_for(lambda: desktop.visible(ERROR_TITLE), 15, "the refusal")[0]
    desktop.key(refusal, "Return")
    code = second.wait(15)
    assert code == 0, "the second start ended with %s" % code
    assert program.poll() is None, "the running copy ended"


def check_menu_end(desktop, program, shots=None, name=""):
    """The icon's menu: right click, then its second entry 「終了」 by keyboard."""
    shot = os.path.join(shots, "%s-tray-menu.png" % name) if shots else None
    try:
        choose_from_menu(desktop, wait_for_icon(desktop), 3, 1,
                         lambda: program.poll() is not None, "the program to end", shot)
    except AssertionError as error:
        raise AssertionError("the menu's 終了 did not end the program: %s" % error) from None
    code = program.wait(15)
    assert code == 0, "the menu's 終了 ended the program with %s" % code


def check_tray(desktop, session, app_dir, root, panel_first, shots):
    what = "%s, %s" % (session.name, "panel first" if panel_first else "panel after the program")
    folder = os.path.join(root, "panel-first" if panel_first else "panel-late")
    exe = install(app_dir, folder)
    # Mail settings and an empty folder: no pass has anything to send.
    watched = os.path.join(folder, "watched")
    os.makedirs(watched)
    seed(folder, [watched])
    if panel_first:
        session.start_panel()
    if session.name == "xfce":
        # Not the first workspace: the switcher's first cell, which moves
        # under the pointer when the tray shrinks, is then another one.
        desktop.wait_for(lambda: switch_to_workspace(desktop, 1), 20, "the second workspace")
    program = desktop.start([exe])
    window = desktop.wait_for(lambda: desktop.visible(MAIN), 20, "the main window")[0]
    if not panel_first:
        session.start_panel()
    gestures = session.gestures
    try:
        if panel_first and session.checks_centring:
            check_windows_centred(desktop, window)
        desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the main window shown")
        # As in hide(): mutter may take the first click on a window it has
        # just mapped for itself.
        desktop.click_until(window, *COMMAND4, lambda: not desktop.visible(MAIN), 30,
                            "the window to hide")
        if session.protocol == "xembed":
            check_single_click_is_no_restore_on_xembed(desktop)
        window = restore_from_icon(desktop, session, gestures[0])
        print("%s: start hides into the tray, a %s restores: ok" % (what, gestures[0]))
        if not panel_first:
            return
        for gesture in gestures:
            hide(desktop, session, window)
            if shots and gesture == gestures[0]:
                desktop.screenshot(os.path.join(shots, "%s-tray.png" % session.name))
            window = restore_from_icon(desktop, session, gesture)
            print("%s: %s hides into the tray, a %s restores: ok" %
                  (what, "a minimise" if session.can_minimise else "start", gesture))

        hide(desktop, session, window)
        check_second_start_shows_the_window(desktop, exe, program)
        print("%s: a second start brings the hidden window back and ends: ok" % what)

        window = desktop.wait_for(lambda: desktop.visible(MAIN), 10, "the main window")[0]
        hide(desktop, session, window)
        check_menu_end(desktop, program, shots, session.name)
        print("%s: the icon's menu 終了 ends the program with status 0: ok" % what)
    except AssertionError:
        if shots:
            desktop.screenshot(os.path.join(shots, "%s-failure.png" % session.name))
        raise
    finally:
        if program.poll() is None:
            program.kill()
        program.wait()
        session.stop_panel()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir", required=True)
    parser.add_argument("--panel", choices=sorted(PANELS) + ["gnome", "trayer", "lxde", "cinnamon", "cinnamon-xembed"],
                        default="xfce")
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    def body(desktop, root):
        if args.panel == "gnome":
            session = GnomeSession(desktop, root)
        elif args.panel == "trayer":
            session = TrayerSession(desktop, root)
        elif args.panel == "lxde":
            session = LxpanelSession(desktop, root)
        elif args.panel in ("cinnamon", "cinnamon-xembed"):
            session = CinnamonSession(desktop, root, sni=args.panel == "cinnamon")
        else:
            session = PanelSession(desktop, root, args.panel)
        check_tray(desktop, session, args.app_dir, root, True, args.screenshots)
        if session.starts_late:
            check_tray(desktop, session, args.app_dir, root, False, None)

    return run_on_desktop("tessaline-panel-", body, with_tray=False)


if __name__ == "__main__":
    sys.exit(main())
