#pragma once

#include "monitor/run_window.h"

struct Monitor;

// The start button's click: checks the mail settings, stores the filter, hides
// the window into the tray and polls every 10 seconds for as long as the
// program lives. A pass never ends the run: a folder that cannot be listed is
// passed over, a pass the settings file cannot keep is rolled back and tried
// again, and each such fault is told once per episode, in a box that does not
// wait and in a line of the report. Returns at once without mail settings,
// and after a failure while starting (the filter cannot be stored), which
// shows its box, removes the icon and shows the window. A click during the
// run's event step nests a further run sharing `monitor`.
void RunMonitoring(RunWindow& window, Monitor& monitor);
