#pragma once

#include "cli/status_file.h"
#include "cli/status_recorder.h"
#include "core/settings_database.h"
#include "monitor/monitor.h"
#include "monitor/run_window.h"

#include <QString>

#include <optional>

// The monitoring run's window for `tessaline run`: there is none. The filter
// is the stored one; before each pass the stored settings are read again when
// another process (`tessaline config`, the desktop) committed to the file or
// SIGHUP asked for it; after each pass the status file is written.
class ServiceWindow final : public RunWindow {
  public:
    ServiceWindow(QString statusFile, Monitor& monitor);

    bool IsAllFilesOptionSelected() const override;
    QString ExtensionText() const override;
    void HideWindow() override {}
    void ShowWindow() override {}
    void SetWindowStateNormal() override {}
    QString Caption() const override;
    void WatchingStarted() override;
    void BeforePass() override;
    void PassEnded(const PassSummary& summary) override;

    // SIGHUP: the settings are read again before the next pass.
    void AskForReload() { reloadAsked_ = true; }
    // SIGTERM: ends the program now when no transaction is open, else right
    // after the pass that holds one.
    void AskToStop();

  private:
    void Reload();
    void SayWhenHeldReportsGo(const ServiceStatus& status);

    StatusRecorder recorder_;
    Monitor& monitor_;
    FilterRow filter_;
    qint64 dataVersion_ = -1;
    bool reloadAsked_ = false;
    bool stopAsked_ = false;
    bool recordFailing_ = false;     // the status file could not be written
    std::optional<double> saidDue_;  // the outbox's next try that was last said
};

// Copies the stored mail settings, sending options, password and filter into
// the shared state, as start-up and a run's start do. True when the mail
// settings differ from those held.
bool LoadStoredSettings();
