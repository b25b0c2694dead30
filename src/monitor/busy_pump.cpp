/*
 * Throttles event pumping through two gates, a call count and then elapsed time.
 */
#include "monitor/busy_pump.h"

#include "platform/platform.h"

#include <chrono>

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(100);
constexpr unsigned kCallsPerClockRead =
    1024;  // a clock read per file would cost more than the file

}  // namespace

void StayResponsive() {
    static unsigned calls = 0;
    static auto last = std::chrono::steady_clock::now();
    // Unsigned wraparound is harmless: 1024 divides the counter's range.
    if (++calls % kCallsPerClockRead != 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kPumpInterval) {
        return;
    }
    if (EventPump* pump = ThePlatform().eventPump) {
        pump->RunNonInputEvents();
    }
    // Read again after pumping, so time spent in handlers doesn't shorten the next interval.
    last = std::chrono::steady_clock::now();
}
