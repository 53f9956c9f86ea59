#include "QuitSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

/*  The signal handler only writes the signal's number, one byte, into two
    self-pipes (write() is async-signal-safe; both write ends are non-blocking,
    so a flood of signals can never block it): one wakes the message thread's
    event loop, which asks the application to quit; the other wakes a
    deadline thread that ends the process should quitting hang. The deadline
    does not depend on the message thread, so it also holds when that thread
    is stuck. The pipes are close-on-exec and never closed: a late signal must
    not write into a descriptor number that has been reused. */

namespace
{
constexpr int quitSignals[] { SIGTERM, SIGHUP, SIGINT };

struct SelfPipe
{
    int readEnd = -1, writeEnd = -1;

    /** Close-on-exec, non-blocking for the writer; blocking for the reader when asked. */
    static SelfPipe open (bool blockingReader)
    {
        int ends[2];

        if (pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return {};

        if (blockingReader)
            fcntl (ends[0], F_SETFL, fcntl (ends[0], F_GETFL) & ~O_NONBLOCK);

        return { ends[0], ends[1] };
    }
};

// Set once, before the handlers are installed, and never changed afterwards.
SelfPipe toMessageThread, toDeadline;
pid_t ownProcess = 0;
std::atomic<std::chrono::milliseconds::rep> deadlineMs { 0 };

void onQuitSignal (int signalNumber)
{
    const auto savedErrno = errno;

    // A child forked but not yet exec'd runs this handler too; the pipes belong to the parent.
    if (getpid() == ownProcess)
    {
        const auto byte = (char) signalNumber;
        [[maybe_unused]] auto written = write (toMessageThread.writeEnd, &byte, 1);
        written = write (toDeadline.writeEnd, &byte, 1);
    }

    errno = savedErrno;
}

// A handler rather than SIG_IGN: an ignored signal stays ignored in the
// programs the application starts, and most programs expect SIGPIPE to end them.
void onBrokenPipe (int) {}

void install (int signalNumber, void (*handler) (int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset (&action.sa_mask);
    sigaction (signalNumber, &action, nullptr);
}

void endAfterDeadline (int readEnd)
{
    char signalNumber = 0;
    ssize_t got = 0;

    do
        got = read (readEnd, &signalNumber, 1);
    while (got < 0 && errno == EINTR);

    if (got != 1)
        return;

    const auto deadline = std::chrono::milliseconds (deadlineMs.load());
    std::this_thread::sleep_for (deadline);
    std::fprintf (stderr, "Still quitting %lld ms after signal %d; ending at once.\n",
                  (long long) deadline.count(), (int) signalNumber);
    _exit (128 + signalNumber);
}

/** The pipes and the deadline thread, once per process. */
bool prepareProcessState()
{
    static const bool prepared = []
    {
        toMessageThread = SelfPipe::open (false);
        toDeadline = SelfPipe::open (true);

        if (toMessageThread.readEnd < 0 || toDeadline.readEnd < 0)
            return false;

        ownProcess = getpid();
        std::thread (endAfterDeadline, toDeadline.readEnd).detach();
        return true;
    }();

    return prepared;
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> requestQuitToUse, std::chrono::milliseconds quitDeadline)
    : requestQuit (std::move (requestQuitToUse))
{
    install (SIGPIPE, onBrokenPipe);
    deadlineMs = quitDeadline.count();

    if (! prepareProcessState())
        return;

    juce::LinuxEventLoop::registerFdCallback (toMessageThread.readEnd, [this] (int) { handlePendingSignals(); });

    for (auto signalNumber : quitSignals)
        install (signalNumber, onQuitSignal);
}

QuitSignals::~QuitSignals()
{
    if (toMessageThread.readEnd < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (toMessageThread.readEnd);

    // Once quitting has begun, a later signal must not end it half way; the deadline still holds.
    if (! quitRequested)
        for (auto signalNumber : quitSignals)
            std::signal (signalNumber, SIG_DFL);
}

void QuitSignals::handlePendingSignals()
{
    char bytes[64];
    bool received = false;

    while (read (toMessageThread.readEnd, bytes, sizeof (bytes)) > 0)
        received = true;

    if (! received || std::exchange (quitRequested, true))
        return;

    requestQuit();
}
