#pragma once

// `tessaline run`: the monitoring run without any window or display, on the
// settings file of ThePlatform().settingsFolder (a CliPlatform installed).
// Refuses to start while another copy (desktop or service) holds the
// settings folder's lock. Returns the exit status: 1 when the run could not
// start or ended through its error exit; SIGTERM and SIGINT end the process
// with 0 between passes (never inside one), SIGHUP has the settings read
// again before the next pass.
int RunServiceCommand();
