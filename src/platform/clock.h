#pragma once

// A clock that only moves forward: setting the time of day, the date or the
// end of daylight saving leave it alone.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds from an arbitrary start, never set back or forward with the
    // time of day: what intervals are measured on.
    virtual double Monotonic() const = 0;
};
