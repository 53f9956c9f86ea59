#pragma once

#include <chrono>
#include <functional>

/** Turns the signals that ask a desktop application to end (SIGTERM at
    logout, SIGHUP when its terminal or session goes, SIGINT from Ctrl+C) into
    one quit request on the message thread, the way the window's close button
    asks; and keeps SIGPIPE from killing the application when a helper process
    dies (writes to it fail with EPIPE instead).

    While an instance lives, the first of these signals calls requestQuit on the
    message thread; later ones are ignored, so a second signal cannot end the
    application half way through quitting. Should the process still exist
    quitDeadline after that first signal (the message thread may be the one
    that hangs), it ends at once with status 128 + the signal's number, as the
    signal itself would have ended it.

    Create on the message thread once the message loop exists (JUCE installs its
    own SIGINT handler while starting its message loop; this one replaces it),
    at most one at a time. */
class QuitSignals final
{
public:
    explicit QuitSignals (std::function<void()> requestQuit,
                          std::chrono::milliseconds quitDeadline = std::chrono::seconds (10));
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

private:
    void handlePendingSignals();

    std::function<void()> requestQuit;
    bool quitRequested = false;
};
