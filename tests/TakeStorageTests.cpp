// The take's memory: only what is recorded is backed, clearing gives it back,
// and the audio thread never takes a page fault for it.
#include "Main.h"
#include "NativeFunctions.h"
#include "TakePager.h"
#include "TakeStorage.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define QTP_SANITIZED 1
 #endif
 #if __has_feature(thread_sanitizer)
  #define QTP_THREAD_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QTP_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
 #define QTP_THREAD_SANITIZED 1
#endif

namespace
{
const auto pageBytes = (size_t) sysconf (_SC_PAGESIZE);

/** How many pages of the first bytes of a channel are backed by memory. */
size_t residentPages (const float* channel, size_t bytes)
{
    std::vector<unsigned char> pages ((bytes + pageBytes - 1) / pageBytes);
    if (mincore (const_cast<float*> (channel), bytes, pages.data()) != 0)
        return 0;

    size_t count = 0;
    for (const auto page : pages)
        count += page & 1;
    return count;
}

bool allZero (const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (! juce::exactlyEqual (samples[i], 0.0f))
            return false;
    return true;
}

/** The process's resident memory, in bytes. */
[[maybe_unused]] juce::int64 residentBytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atoll (line.c_str() + 6) * 1024;
    return 0;
}

template <typename Condition>
bool eventually (Condition condition)
{
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for (std::chrono::milliseconds (5)))
        if (condition())
            return true;
    return condition();
}

/** The calling thread's own minor page faults (field 10 of its stat), read
    without allocating or touching fresh memory. */
struct OwnFaultCounter
{
    OwnFaultCounter() : file (open ("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC))
    {
        std::memset (text, 0, sizeof (text));
        read(); // binds the library calls it makes, which would fault once
    }
    ~OwnFaultCounter() { close (file); }

    long read()
    {
        const auto n = pread (file, text, sizeof (text) - 1, 0);
        if (n <= 0)
            return -1;
        text[n] = 0;

        // Fields after the command name, which ends at the last ')': state is field 3.
        const char* p = std::strrchr (text, ')');
        for (int field = 2; p != nullptr && field < 10; ++field)
            p = std::strchr (p + 1, ' ');
        return p != nullptr ? std::strtol (p + 1, nullptr, 10) : -1;
    }

    int file;
    char text[1024];
};
} // namespace

TEST (TakeStorage, OnlyWhatIsWrittenOrPopulatedIsBacked)
{
    TakeStorage take (2, 100000); // 400 kB a channel
    ASSERT_EQ (take.getNumChannels(), 2);
    ASSERT_EQ (take.getNumFrames(), 100000);

    const auto* left = take.getChannelPointers()[0];
    auto* right = take.getChannelPointers()[1];
    EXPECT_EQ ((uintptr_t) left % pageBytes, 0u);
    EXPECT_GE (right - left, 100000) << "channels do not overlap";
    EXPECT_EQ (residentPages (left, 400000), 0u);

    // 10,000 frames written in one channel: that channel's first pages only.
    std::fill (right, right + 10000, 0.5f);
    EXPECT_EQ (residentPages (right, 400000), (40000 + pageBytes - 1) / pageBytes);
    EXPECT_EQ (residentPages (left, 400000), 0u);

    // Populated ahead: backed, still zero, and asked for once.
    take.populateUpTo (30000);
    EXPECT_EQ (residentPages (left, 400000), (120000 + pageBytes - 1) / pageBytes);
    EXPECT_TRUE (allZero (left, 100000));

    take.release();
    EXPECT_EQ (residentPages (left, 400000) + residentPages (right, 400000), 0u);
    EXPECT_TRUE (allZero (right, 100000)) << "released pages read as zero";

    take.populateUpTo (200000); // clamped to the take
    EXPECT_EQ (residentPages (right, 400000), (400000 + pageBytes - 1) / pageBytes);
}

TEST (TakeStorage, ATakeNoMemoryCouldHoldIsRefused)
{
    // 64 channels of 930 s at 2 MHz: 476 GB.
    EXPECT_THROW (TakeStorage (64, 1860000000), std::bad_alloc);
    EXPECT_NO_THROW (TakeStorage (1, 0));
}

TEST (TakePager, BacksAheadAndGivesRetiredTakesBack)
{
    auto current = std::make_shared<TakeStorage> (1, 100000);
    std::atomic<int> ahead { 5000 };
    TakePager pager ([&] { return TakePager::Target { current, ahead.load(), false }; });

    // Looks once at start, then again when woken.
    EXPECT_TRUE (eventually ([&] { return residentPages (current->getChannelPointers()[0], 400000) >= 20000 / pageBytes; }));
    ahead = 50000;
    pager.wake();
    EXPECT_TRUE (eventually ([&] { return residentPages (current->getChannelPointers()[0], 400000) >= 200000 / pageBytes; }));

    // A retired take comes back as the clean spare, for its own size only.
    auto old = std::make_shared<TakeStorage> (2, 3000);
    auto* oldLeft = old->getChannelPointers()[0];
    std::fill (oldLeft, oldLeft + 3000, 0.25f);
    pager.retire (std::move (old));

    std::shared_ptr<TakeStorage> spare;
    EXPECT_TRUE (eventually ([&] { return pager.takeSpare (2, 2999) == nullptr && (spare = pager.takeSpare (2, 3000)) != nullptr; }));
    ASSERT_NE (spare, nullptr);
    EXPECT_EQ (spare->getChannelPointers()[0], oldLeft);
    EXPECT_EQ (residentPages (oldLeft, 12000), 0u);
    EXPECT_TRUE (allZero (oldLeft, 3000));
    EXPECT_EQ (pager.takeSpare (2, 3000), nullptr) << "a spare is handed out once";
}

TEST (TakeMemory, TheAudioThreadTakesNoPageFaultWhileRecording)
{
    // 12 s of 48 kHz stereo at four times real time: four times the window the
    // pager keeps backed, a clear (a swap to a clean take) a third of the way.
    WebViewPluginAudioProcessorWrapper processor;
    processor.prepareToPlay (48000.0, 512);
    const NativeFunctions::Context context { processor, {} };
    auto call = [&] (const char* name) { return NativeFunctions::find (name) (context, {}); };
    ASSERT_EQ (call ("startRecording"), "recording_started");

    constexpr int blocks = 12 * 48000 / 512;
    std::atomic<int> done { 0 };
    long faults = -1;
    juce::int64 recordedFrames = 0;

    std::thread audio ([&]
    {
        OwnFaultCounter counter;
        juce::AudioBuffer<float> block (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, 0.001f * (float) (i % 100));
        juce::MidiBuffer midi;

        // Everything this thread uses is touched once before counting.
        auto next = std::chrono::steady_clock::now();
        long before = 0;

        for (int i = -4; i < blocks; ++i)
        {
            if (i == 0)
                before = counter.read();

            processor.processBlock (block, midi);
            done = i + 1;
            next += std::chrono::microseconds (512 * 1000000 / 48000 / 4);
            std::this_thread::sleep_until (next);
        }

        faults = counter.read() - before;
        recordedFrames = processor.writePosition.load();
    });

    while (done.load() < blocks / 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (call ("clearRecording"), "recording_cleared");
    audio.join();

    EXPECT_EQ (call ("isRecording"), "true");
    EXPECT_GT (recordedFrames, 7 * 48000) << "the recording after the clear crossed the window kept backed";
    ASSERT_GE (faults, 0) << "the fault count could not be read";
   #if QTP_SANITIZED
    GTEST_SKIP() << "a sanitizer's own shadow memory faults on the audio thread";
   #else
    EXPECT_EQ (faults, 0) << "page faults on the audio thread while recording";
   #endif
}

TEST (TakeMemory, ARecordingCostsWhatItRecordsAndAClearGivesItBack)
{
   #if QTP_THREAD_SANITIZED
    GTEST_SKIP() << "ThreadSanitizer's shadow of the written take stays resident";
   #else
    WebViewPluginAudioProcessorWrapper processor;
    processor.prepareToPlay (48000.0, 512);
    const NativeFunctions::Context context { processor, {} };
    auto call = [&] (const char* name) { return NativeFunctions::find (name) (context, {}); };

    const auto idle = residentBytes();
    ASSERT_EQ (call ("startRecording"), "recording_started");

    // 60 s of stereo: 23 MB of samples.
    juce::AudioBuffer<float> block (2, 4800);
    block.clear();
    block.setSample (0, 0, 0.5f);
    juce::MidiBuffer midi;
    for (int i = 0; i < 600; ++i)
        processor.processBlock (block, midi);
    ASSERT_EQ (processor.writePosition.load(), 60 * 48000);

    const auto recordedBytes = (juce::int64) 2 * 60 * 48000 * (juce::int64) sizeof (float);
    const auto growth = residentBytes() - idle;
    EXPECT_GE (growth, recordedBytes * 9 / 10);
    EXPECT_LE (growth, recordedBytes + 8 * 1024 * 1024) << "beyond the recorded samples and the window ahead";

    EXPECT_EQ (call ("clearRecording"), "recording_cleared");
    EXPECT_TRUE (eventually ([&] { return residentBytes() < idle + 4 * 1024 * 1024; }))
        << "resident " << residentBytes() << " after the clear, " << idle << " idle";
   #endif
}
