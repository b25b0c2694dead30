#pragma once

// Whether a StatusNotifierItem host is registered on the session bus: the
// same question Qt asks before it settles on StatusNotifierItem, but asked
// afresh each time. Windows has no such host (its tray is the shell's own):
// always false there.
bool IsStatusNotifierHostRegistered();
