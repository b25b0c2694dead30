#pragma once

#include <functional>

// The first code of the process: refuses a second copy, makes the database
// from the template on the first start, opens the connection, loads the mail
// settings, warns when they are incomplete and shows the main window through
// `showMainWindow` (whose Load runs inside that call). A failure in any step
// shows "number:description" titled "エラー" and ends the program at once.
void Main(const std::function<void()>& showMainWindow);

// Copies the template "vorn.qzt" beside the executable onto the settings file
// when that file is missing (Main's first start; `tessaline config` needs the
// same from an empty settings folder). Throws NumberedError: 53 when the
// template is missing, 70 when the copy cannot be written.
void MakeDatabaseOnFirstStart();
