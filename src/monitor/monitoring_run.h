#pragma once

#include "monitor/run_window.h"

#include <QString>

struct Monitor;

// Seconds from the end of one pass to the start of the next.
constexpr int kPassIntervalSeconds = 10;

// The start button's click: checks the mail settings, stores the filter, hides
// the window into the tray and polls every 10 seconds for as long as the
// program lives. A pass never ends the run: a folder that cannot be listed is
// passed over, a pass the settings file cannot keep is rolled back and tried
// again, and each such fault is told once per episode, in a box that does not
// wait and in a line of the report. Returns at once without mail settings,
// and after a failure while starting (the filter cannot be stored), which
// shows its box, removes the icon and shows the window. A click during the
// run's event step nests a further run sharing `monitor`. A run that starts
// with no folder watched says so once (kNoFolderWarning) and goes on.
void RunMonitoring(RunWindow& window, Monitor& monitor);

inline const QString kNoFolderWarning = QStringLiteral(
    "監視フォルダが登録されていません。監視フォルダを追加するまで、変更は通知されません。");
