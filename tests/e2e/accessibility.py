"""A D-Bus session for the programs on a test desktop, and what their windows
show as its accessibility bus (AT-SPI) reports it: roles and texts of every
window, button and label, read the way a screen reader reads them."""

import os

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
TABLE = "org.a11y.atspi.Table"
STATE_SELECTED = 23  # AtspiStateType
REGISTRY = "org.a11y.atspi.Registry"
ROOT = "/org/a11y/atspi/accessible/root"


def start_session_bus(desktop, runtime_dir):
    """Starts a session bus for the programs `desktop` starts from now on."""
    os.makedirs(runtime_dir, mode=0o700, exist_ok=True)
    desktop.env["XDG_RUNTIME_DIR"] = runtime_dir
    bus = desktop.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                        read_output=True)
    address = bus.stdout.readline().decode().strip()
    if not address:
        raise RuntimeError("dbus-daemon did not start")
    desktop.env["DBUS_SESSION_BUS_ADDRESS"] = address


def start_accessible(desktop, argv):
    """Starts a Qt program that publishes its widgets on the accessibility bus
    of the session bus. The bus and its registry come up first, so that the
    program does not wait for them."""
    registry = _accessibility_bus(desktop).get_object(REGISTRY, ROOT, introspect=False)
    registry.GetRoleName(dbus_interface=ACCESSIBLE, timeout=60)
    saved = dict(desktop.env)
    desktop.env.update(QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    try:
        return desktop.start(argv)
    finally:
        desktop.env = saved


def _accessibility_bus(desktop):
    session = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
    return dbus.bus.BusConnection(launcher.GetAddress(dbus_interface="org.a11y.Bus", timeout=60))


# Item views publish a node per cell; their items are not read here.
ITEM_VIEWS = ("list", "table", "tree", "tree table")
TIMEOUT = 5  # seconds per call


def _walk(bus, name, path, depth, found):
    node = bus.get_object(name, path, introspect=False)
    try:
        text = str(node.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE,
                            timeout=TIMEOUT))
        role = str(node.GetRoleName(dbus_interface=ACCESSIBLE, timeout=TIMEOUT))
        found.append((depth, role, text))
        if role in ITEM_VIEWS:
            return
        children = node.GetChildren(dbus_interface=ACCESSIBLE, timeout=TIMEOUT)
    except dbus.DBusException:
        return
    for child_name, child_path in children:
        _walk(bus, str(child_name), str(child_path), depth + 1, found)


def windows(desktop):
    """{window title: [(role, text), ...] of everything inside it} for the
    top-level windows of every program that publishes its widgets."""
    try:
        bus = _accessibility_bus(desktop)
        found = []
        _walk(bus, REGISTRY, ROOT, 0, found)  # the desktop, its programs, their windows
    except dbus.DBusException:
        return {}
    result = {}
    title = None
    for depth, role, text in found:
        if depth == 2:
            title = text
            result.setdefault(title, [])
        elif depth > 2 and title is not None:
            result[title].append((role, text))
    return result


def button_texts(desktop, title):
    """The texts of the push buttons in the window titled `title`, mnemonics
    shown as Qt shows them ("はい(Y)")."""
    return [text for role, text in windows(desktop).get(title, []) if role == "push button"]


def _find(bus, name, path, title, roles, depth=0):
    """(bus name, path) of the first node whose role is in `roles` inside the
    top-level window titled `title`, depth first, or None."""
    node = bus.get_object(name, path, introspect=False)
    try:
        text = str(node.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE,
                            timeout=TIMEOUT))
        role = str(node.GetRoleName(dbus_interface=ACCESSIBLE, timeout=TIMEOUT))
        if depth > 2 and role in roles:
            return name, path
        if role in ITEM_VIEWS or (depth == 2 and text != title):
            return None
        children = node.GetChildren(dbus_interface=ACCESSIBLE, timeout=TIMEOUT)
    except dbus.DBusException:
        return None
    for child_name, child_path in children:
        found = _find(bus, str(child_name), str(child_path), title, roles, depth + 1)
        if found:
            return found
    return None


def tree_rows(desktop, title):
    """[(text, selected)] of the rows a tree view in the window titled `title`
    shows, top to bottom (the folders of opened folders included), or []."""
    try:
        bus = _accessibility_bus(desktop)
        found = _find(bus, REGISTRY, ROOT, title, ("tree", "tree table"))
        if not found:
            return []
        tree = bus.get_object(*found, introspect=False)
        count = int(tree.Get(TABLE, "NRows", dbus_interface=dbus.PROPERTIES_IFACE,
                             timeout=TIMEOUT))
    except dbus.DBusException:
        return []
    return [_tree_row(bus, tree, row) for row in range(count)]


def _tree_row(bus, tree, row):
    """(text, selected) of a row; (None, False) for a row that went while it
    was read (a folder of the tree made or removed meanwhile)."""
    try:
        cell = bus.get_object(*tree.GetAccessibleAt(row, 0, dbus_interface=TABLE,
                                                    timeout=TIMEOUT), introspect=False)
        text = str(cell.Get(ACCESSIBLE, "Name", dbus_interface=dbus.PROPERTIES_IFACE,
                            timeout=TIMEOUT))
        low, _ = cell.GetState(dbus_interface=ACCESSIBLE, timeout=TIMEOUT)
    except dbus.DBusException:
        return None, False
    return text, bool(int(low) & 1 << STATE_SELECTED)
