#pragma once

#include "support/scoped_environment.h"

#include <optional>

// Sets TZ (a POSIX zone text such as "JST-9", so no zone database is needed)
// for one test and restores it afterwards.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<ScopedEnvironment> environment_;
};
