#pragma once

// Ends the program at once: no further handler runs, no clean-up, no question.
// Every change is already in the database when this is called. The real one
// never returns; a test double records the end and returns, so callers return
// straight after the call.
class ProgramEnd {
  public:
    virtual ~ProgramEnd() = default;
    virtual void EndAtOnce(int exitCode) = 0;
    // After an EndAtOnce that returned (a test double): whatever still loops
    // (a monitoring run) returns instead of going on.
    virtual bool HasEnded() const { return false; }
};
