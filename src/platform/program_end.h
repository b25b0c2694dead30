#pragma once

// Ends the program at once: no further handler runs, no clean-up, no question.
// Every change is already in the database when this is called.
class ProgramEnd {
  public:
    virtual ~ProgramEnd() = default;
    [[noreturn]] virtual void EndAtOnce(int exitCode) = 0;
};
