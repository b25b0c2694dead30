#pragma once

#include <QString>

// Where the user's own data goes, as the system says: $XDG_DATA_HOME as set
// (maybe "" or relative: the caller applies the XDG rules); on Windows
// %LOCALAPPDATA% with its backslashes.
QString UserDataHome();
