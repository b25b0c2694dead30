#pragma once

#include <QDate>

// The local date and time of day, and a clock that only moves forward.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since local midnight, with fraction; falls back to 0 at midnight.
    virtual double Timer() const = 0;
    // Today's local date.
    virtual QDate Today() const = 0;
    // Seconds from an arbitrary start, never set back or forward with the
    // time of day: what intervals are measured on.
    virtual double Monotonic() const = 0;
};
