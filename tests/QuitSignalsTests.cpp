#include "Platform/QuitSignals.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <unistd.h>

// Signal dispositions and the deadline are the whole process's: every case
// runs in a fresh process of its own (a death test), never in the test runner.

namespace
{
void runMessageLoopUntilStopped() { juce::MessageManager::getInstance()->runDispatchLoop(); }

void stopMessageLoopSoon()
{
    // One more pass of the loop first, for a signal raised just before.
    juce::MessageManager::callAsync ([] { juce::MessageManager::callAsync ([] {
        juce::MessageManager::getInstance()->stopDispatchLoop(); }); });
}
} // namespace

class QuitSignalsTest : public testing::TestWithParam<int>
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_P (QuitSignalsTest, OneQuitRequestOnTheMessageThreadAndASecondSignalIgnored)
{
    const auto signalNumber = GetParam();

    EXPECT_EXIT ({
        int requests = 0;
        bool onMessageThread = false;

        {
            QuitSignals signals ([&]
            {
                ++requests;
                onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                std::raise (SIGINT); // while quitting: must neither end the process nor ask again
                stopMessageLoopSoon();
            });

            std::raise (signalNumber);
            if (requests != 0)
                _exit (2); // asked from the handler itself
            runMessageLoopUntilStopped();
        }

        _exit (requests == 1 && onMessageThread ? 0 : 10 + requests);
    }, testing::ExitedWithCode (0), "");
}

TEST_P (QuitSignalsTest, EndsByItselfWhenTheMessageThreadHangs)
{
    const auto signalNumber = GetParam();

    EXPECT_EXIT ({
        QuitSignals signals ([] {}, std::chrono::milliseconds (300));
        std::raise (signalNumber);
        for (;;)
            pause();
    }, testing::ExitedWithCode (128 + signalNumber), "Still quitting");
}

INSTANTIATE_TEST_SUITE_P (Signals, QuitSignalsTest, testing::Values (SIGTERM, SIGHUP, SIGINT),
                          [] (const testing::TestParamInfo<int>& signal)
                          { return std::string (sigabbrev_np (signal.param)); });

TEST (QuitSignals, BrokenPipeFailsTheWriteAndStartedProgramsKeepTheirDefault)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT ({
        QuitSignals signals ([] {});

        int ends[2];
        if (pipe (ends) != 0)
            _exit (2);
        close (ends[0]);
        const char byte = 0;
        if (write (ends[1], &byte, 1) != -1 || errno != EPIPE)
            _exit (3);

        // A program started from here is ended by SIGPIPE, as programs expect.
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { "sh", "-c", "kill -PIPE $$; echo survived" }))
            _exit (4);
        _exit (child.readAllProcessOutput().contains ("survived") ? 5 : 0);
    }, testing::ExitedWithCode (0), "");
}
