#pragma once

class QTextStream;

// `tessaline status [--json]`: whether a run holds the settings folder, when
// the last pass ended and what it found, the folders it could not list, the
// reports waiting for their mail (read from the settings file now) and the
// next retry. Returns the exit status: 0, 2 for a wrong word, 1 when the
// settings file cannot be read.
int RunStatusCommand(bool json, QTextStream& out, QTextStream& err);
