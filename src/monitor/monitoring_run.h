#pragma once

#include "monitor/run_window.h"

// The start button's click: checks the mail settings, stores the filter, hides
// the window into the tray and polls every 10 seconds until a failure ends the
// run. Returns only after the run's error exit (or at once without mail
// settings). A click during the run's event step nests a further run.
void RunMonitoring(RunWindow& window);
