/*
 * Changes TZ and puts it back, calling tzset() after both steps because the C library keeps the
 * zone it last read.
 */
#include "support/scoped_time_zone.h"

#include <ctime>

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    environment_.emplace().Set("TZ", zone);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    environment_.reset();  // TZ as it was
    tzset();
}
