/*
 * Turns signals into callbacks through a pipe: the handler writes the signal's number, a notifier
 * on the read end wakes the event loop, and TakeSignals drains the pipe and runs the callbacks.
 * The pipe is shared by the whole file, so it is opened before the handlers are installed, and the
 * default actions are restored before it is closed.
 */
#include "platform/signal_watch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

const char kRunStopWords[] = "SIGTERM で終了、SIGHUP で設定を読み直します";

namespace {

int sPipe[2] = {-1, -1};

void NoteSignal(int number) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // A full pipe already holds a wake-up; the byte may be dropped.
    [[maybe_unused]] const ssize_t written = write(sPipe[1], &byte, 1);
    errno = saved;
}

void Catch(int number) {
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

void Restore(int number) {
    std::signal(number, SIG_DFL);
}

}  // namespace

SignalWatch::SignalWatch(std::function<void()> onStop, std::function<void()> onReload)
    : onStop_(std::move(onStop)), onReload_(std::move(onReload)) {
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets the read loop in
    // TakeSignals end on an empty one.
    if (pipe2(sPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;  // the signals keep their default actions
    }
    auto notifier = std::make_unique<QSocketNotifier>(sPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { TakeSignals(); });
    notifier_ = std::move(notifier);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        Catch(number);
    }
}

SignalWatch::~SignalWatch() {
    if (!notifier_) {
        return;
    }
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        Restore(number);
    }
    notifier_.reset();
    close(sPipe[0]);
    close(sPipe[1]);
    sPipe[0] = sPipe[1] = -1;
}

void SignalWatch::TakeSignals() {
    bool stop = false;
    bool reload = false;
    char bytes[64];
    ssize_t count;
    while ((count = read(sPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            (bytes[i] == SIGHUP ? reload : stop) = true;
        }
    }
    // Repeated signals collapse into one call each; when SIGHUP and SIGTERM both wait, the reload
    // runs before the stop.
    if (reload) {
        onReload_();
    }
    if (stop) {
        onStop_();
    }
}
