#pragma once

#include <QString>

// A call of the system that failed, as the system tells it.
struct SystemError {
    int number = 0;        // errno; GetLastError() on Windows
    QString text;          // the system's own words for it
    bool missing = false;  // no such file or folder, or no folder on the way
    bool denied = false;   // the user may not
};

// An errno value in Japanese, where a user may meet it; else the system's text.
QString ErrnoText(int number);
