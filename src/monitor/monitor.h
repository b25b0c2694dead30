#pragma once

#include "monitor/change_scan.h"
#include "monitor/outbox.h"
#include "monitor/run_episodes.h"

// What the monitoring runs of one program keep between passes and between
// runs: the program owns one and hands it to every run it starts; a nested
// run shares it with the run it interrupts, so a report or a fault is never
// known to one run only.
struct Monitor {
    ChangeScan scan;       // the name tables and change hints of the passes
    Outbox outbox;         // the reports waiting for their mail
    RunEpisodes episodes;  // the faults the user has been told of
};
