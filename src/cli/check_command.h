#pragma once

class QTextStream;

// `tessaline check`: what the next pass would report in each watched folder,
// the files the ending and the exclude patterns leave out, and whether the
// mail server answers (EHLO, STARTTLS, the login; no mail is sent). Works on
// a copy of the settings file: nothing in the settings folder is made or
// changed. Returns 0 when the server answered, 1 when it did not or the
// settings cannot be read, 2 when no mail settings are stored.
int RunCheckCommand(QTextStream& out, QTextStream& err);
