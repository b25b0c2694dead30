#pragma once

#include "platform/program_end.h"
#include "platform/qt_platform_core.h"

#include <functional>
#include <utility>

// The command line's end at once: `beforeEnd` first (the mail helpers are
// killed rather than left to the kernel's parent-death signal), then the
// core's end.
class CliProgramEnd final : public ProgramEnd {
  public:
    explicit CliProgramEnd(std::function<void()> beforeEnd) : beforeEnd_(std::move(beforeEnd)) {}
    void EndAtOnce(int exitCode) override {
        beforeEnd_();
        end_.EndAtOnce(exitCode);
    }

  private:
    std::function<void()> beforeEnd_;
    QtProgramEnd end_;
};
