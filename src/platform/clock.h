#pragma once

#include <QDate>

// The local date and time of day.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since local midnight, with fraction; falls back to 0 at midnight.
    virtual double Timer() const = 0;
    // Today's local date.
    virtual QDate Today() const = 0;
    // Seconds on a clock that only moves forward, whatever is done to the
    // time of day (an arbitrary origin).
    virtual double MonotonicSeconds() const = 0;
};
