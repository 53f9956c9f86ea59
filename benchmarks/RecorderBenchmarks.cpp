// The recorder against its limits, each figure beside its reference:
//   the take's memory: idle, after 60 s, after a clear   vs  no take at all (the process before it)
//   processBlock while recording      vs  a plain copy of the same samples
//   start/clear after a 10 s take     vs  after a full take (and vs zeroing the whole capacity)
//   getRecordedAudio of a full take   vs  the flac tool (level 5) plus base64 on the same samples
// with the audio thread's page faults while recording, the time until a
// cleared take's memory is back, the export's peak extra memory and the
// longest processBlock call (wait for the lock included) while a start, a
// clear or an export runs.
// Run: cmake --build build --target RecorderBenchmarks && build/RecorderBenchmarks
#include "Main.h"
#include "RecordingExport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int fullTake = (int) (rate * WebViewPluginAudioProcessor::maxRecordingSeconds);

/** A stereo block of a music-like signal: a few partials under a slow envelope, a little noise. */
void fillMusicLike (float* left, float* right, int frames, juce::int64 firstFrame)
{
    static std::minstd_rand noise (1);
    std::uniform_real_distribution<float> spread (-0.01f, 0.01f);

    for (int i = 0; i < frames; ++i)
    {
        const auto t = (double) (firstFrame + i) / rate;
        const auto envelope = 0.55 + 0.45 * std::sin (t * 1.3);
        const auto tone = 0.30 * std::sin (t * 2764.6) + 0.15 * std::sin (t * 4147.0 + 0.4 * std::sin (t * 5.0))
                          + 0.05 * std::sin (t * 11059.0);
        left[i] = (float) (envelope * tone) + spread (noise);
        right[i] = (float) (envelope * 0.9 * tone) + spread (noise);
    }
}

/** A size field of /proc/self/status ("VmRSS:", "VmHWM:") in bytes. */
juce::int64 statusBytes (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::atoll (line.c_str() + field.size()) * 1024;
    return 0;
}

void resetResidentPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** Waits until the resident size is at most limit; the milliseconds it took (at most 5 s). */
double msUntilResidentAtMost (juce::int64 limit)
{
    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count(); };

    while (statusBytes ("VmRSS:") > limit && elapsed() < 5000.0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return elapsed();
}

/** The calling thread's own minor page faults (field 10 of /proc/thread-self/stat). */
long ownMinorFaults (int statFile)
{
    char text[1024] = {};
    const auto n = pread (statFile, text, sizeof (text) - 1, 0);
    const char* p = n > 0 ? std::strrchr (text, ')') : nullptr;

    for (int field = 2; p != nullptr && field < 10; ++field)
        p = std::strchr (p + 1, ' ');

    return p != nullptr ? std::strtol (p + 1, nullptr, 10) : -1;
}

/** A processor prepared at 48 kHz stereo, shared by the benchmarks (the take reserves 357 MB). */
WebViewPluginAudioProcessor& recorder()
{
    static auto* processor = []
    {
        auto* p = new WebViewPluginAudioProcessorWrapper();
        p->prepareToPlay (rate, blockSize);
        return p;
    }();
    return *processor;
}

/** Fills the take with frames of the music-like signal and leaves the write position behind them. */
void recordMusicLike (WebViewPluginAudioProcessor& processor, int frames)
{
    fillMusicLike (processor.recordingBuffer.getWritePointer (0), processor.recordingBuffer.getWritePointer (1), frames, 0);
    processor.writePosition = frames;
}

juce::AudioBuffer<float> musicBlock()
{
    juce::AudioBuffer<float> block (2, blockSize);
    fillMusicLike (block.getWritePointer (0), block.getWritePointer (1), blockSize, 0);
    return block;
}

void BM_ProcessBlockRecording (benchmark::State& state)
{
    auto& processor = recorder();
    auto block = musicBlock();
    juce::MidiBuffer midi;
    processor.emptyTake (true);

    // In real time the pager keeps the pages ahead backed; this loop runs far
    // faster than real time, so the whole take is backed first.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::clear (processor.recordingBuffer.getWritePointer (c), fullTake);

    for (auto _ : state)
    {
        processor.processBlock (block, midi);

        if (processor.writePosition.load() > fullTake - blockSize)
            processor.writePosition = 0; // stay inside the take; the pages are already touched
    }

    processor.recordingActive = false;
    state.SetBytesProcessed (state.iterations() * 2 * blockSize * (int64_t) sizeof (float));
}

void BM_PlainCopyOfTheSameSamples (benchmark::State& state)
{
    auto& take = recorder().recordingBuffer;
    const auto block = musicBlock();
    int position = 0;

    for (auto _ : state)
    {
        std::memcpy (take.getWritePointer (0) + position, block.getReadPointer (0), blockSize * sizeof (float));
        std::memcpy (take.getWritePointer (1) + position, block.getReadPointer (1), blockSize * sizeof (float));
        benchmark::ClobberMemory();
        position = position + 2 * blockSize > fullTake ? 0 : position + blockSize;
    }

    state.SetBytesProcessed (state.iterations() * 2 * blockSize * (int64_t) sizeof (float));
}

void BM_ProcessBlockIdle (benchmark::State& state)
{
    auto& processor = recorder();
    auto block = musicBlock();
    juce::MidiBuffer midi;
    processor.recordingActive = false;

    for (auto _ : state)
        processor.processBlock (block, midi);
}

/** A host's play head that rolls at a steady tempo, as a VST3 host gives it every block. */
struct RollingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setPpqPosition (ppq += blockSize / rate * 2.0);
        info.setPpqPositionOfLastBarStart (std::floor (ppq / 4.0) * 4.0);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }

    mutable double ppq = 0.0;
};

/** processBlock idle (range(0) 0) and recording (1) in a host whose play head
    gives a position every block: what following the host's time adds. */
void BM_ProcessBlockWithPlayHead (benchmark::State& state)
{
    auto& processor = recorder();
    auto block = musicBlock();
    juce::MidiBuffer midi;
    RollingPlayHead host;
    processor.setPlayHead (&host);
    const auto recording = state.range (0) != 0;
    processor.emptyTake (recording);

    if (recording)
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (processor.recordingBuffer.getWritePointer (c), fullTake);

    for (auto _ : state)
    {
        processor.processBlock (block, midi);

        if (processor.writePosition.load() > fullTake - blockSize)
            processor.writePosition = 0;
    }

    processor.recordingActive = false;
    processor.setPlayHead (nullptr);
}

/** startRecording (arg 1) or clearRecording (arg 0) after a take of range(0) seconds,
    with the time until the take's memory is back (within 10 MB of what the
    process held before the take was written) and the longest processBlock
    call meanwhile on an audio thread that calls it every millisecond. */
void BM_EmptyTakeAfter (benchmark::State& state)
{
    auto& processor = recorder();
    const auto frames = (int) juce::jmin ((double) fullTake, (double) state.range (0) * rate);
    const auto start = state.range (1) != 0;
    std::atomic<bool> stop { false }, measuring { false };
    std::atomic<double> longest { 0.0 };
    double givenBackMs = 0.0;

    std::thread audio ([&]
    {
        auto block = musicBlock();
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            const auto timed = measuring.load();
            const auto begin = std::chrono::steady_clock::now();
            processor.processBlock (block, midi);
            const auto us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - begin).count();
            if (timed)
                longest = std::max (longest.load(), us);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    processor.stopRecording();
    processor.emptyTake (false);
    std::this_thread::sleep_for (std::chrono::milliseconds (200)); // the pager gives back what earlier runs left

    for (auto _ : state)
    {
        state.PauseTiming();
        processor.stopRecording();
        const auto before = statusBytes ("VmRSS:");
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (processor.recordingBuffer.getWritePointer (c), 0.5f, frames);
        processor.writePosition = frames;
        measuring = true;
        state.ResumeTiming();

        processor.emptyTake (start);

        state.PauseTiming();
        measuring = false;
        givenBackMs = std::max (givenBackMs, msUntilResidentAtMost (before + 10 * 1024 * 1024));
        state.ResumeTiming();
    }

    stop = true;
    audio.join();
    processor.stopRecording();
    state.counters["given_back_ms"] = givenBackMs;
    state.counters["longest_block_us"] = longest.load();
}

/** The reference for the above: zeroing the whole capacity, as a whole-buffer clear does. */
void BM_ZeroWholeCapacity (benchmark::State& state)
{
    auto& take = recorder().recordingBuffer;

    for (auto _ : state)
    {
        for (int c = 0; c < take.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (take.getWritePointer (c), take.getNumSamples());
        benchmark::ClobberMemory();
    }
}

/** The take's memory at a device rate of range(0) Hz, stereo: idle (a fresh
    processor prepared, against the process before it: the same process with
    no take at all); after 60 s recorded by a dedicated audio thread at ten
    times real time, with that thread's own page faults; and the time until a
    clear has given the recording back (within 10 MB of idle). */
void BM_TakeMemory (benchmark::State& state)
{
    const auto deviceRate = (double) state.range (0);
    const auto mb = 1.0e-6;

    for (auto _ : state)
    {
        const auto reference = statusBytes ("VmRSS:");
        WebViewPluginAudioProcessorWrapper processor;
        processor.prepareToPlay (deviceRate, blockSize);
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        const auto idle = statusBytes ("VmRSS:");

        processor.emptyTake (true);
        long faults = -1;
        std::thread audio ([&]
        {
            const auto statFile = open ("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
            juce::AudioBuffer<float> block (2, blockSize);
            fillMusicLike (block.getWritePointer (0), block.getWritePointer (1), blockSize, 0);
            juce::MidiBuffer midi;
            const auto blocks = (int) (60.0 * deviceRate / blockSize);
            const auto period = std::chrono::duration<double> (blockSize / deviceRate / 10.0);
            auto next = std::chrono::steady_clock::now();
            long before = 0;

            for (int i = -4; i < blocks; ++i) // the first few touch what this thread uses
            {
                if (i == 0)
                    before = ownMinorFaults (statFile);
                processor.processBlock (block, midi);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                std::this_thread::sleep_until (next);
            }

            faults = ownMinorFaults (statFile) - before;
            close (statFile);
        });
        audio.join();
        const auto recorded = statusBytes ("VmRSS:");
        const auto recordedBytes = 2.0 * processor.writePosition.load() * sizeof (float);

        processor.emptyTake (false);
        const auto backMs = msUntilResidentAtMost (idle + 10 * 1024 * 1024);

        state.counters["idle_MB"] = (double) (idle - reference) * mb;
        state.counters["growth_60s_MB"] = (double) (recorded - idle) * mb;
        state.counters["recorded_MB"] = recordedBytes * mb;
        state.counters["audio_thread_faults"] = (double) faults;
        state.counters["given_back_ms"] = backMs;
    }
}

/** The full take exported while a recording goes on behind it: export time,
    peak extra memory against the export text, the longest processBlock call. */
void BM_ExportFullTake (benchmark::State& state)
{
    auto& processor = recorder();
    recordMusicLike (processor, fullTake - 48000); // one second left for the recording behind it
    const auto takeFrames = processor.writePosition.load();
    double extraMemory = 0.0, textBytes = 0.0, longestBlockUs = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        processor.writePosition = takeFrames;
        processor.recordingActive = true;
        std::atomic<bool> stop { false };
        std::atomic<double> longest { 0.0 };
        std::thread audio ([&]
        {
            auto block = musicBlock();
            juce::MidiBuffer midi;
            while (! stop.load())
            {
                const auto begin = std::chrono::steady_clock::now();
                processor.processBlock (block, midi);
                const auto us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - begin).count();
                longest = std::max (longest.load(), us);
                std::this_thread::sleep_for (std::chrono::microseconds (2000)); // about 5 times real time
            }
        });
        resetResidentPeak();
        const auto before = statusBytes ("VmRSS:");
        state.ResumeTiming();

        auto text = exportRecordingAsJson (processor);

        state.PauseTiming();
        extraMemory = (double) (statusBytes ("VmHWM:") - before);
        textBytes = (double) text.getNumBytesAsUTF8();
        stop = true;
        audio.join();
        longestBlockUs = longest.load();
        processor.recordingActive = false;
        state.ResumeTiming();
    }

    state.counters["text_MB"] = textBytes / 1e6;
    state.counters["extra_memory_per_text"] = extraMemory / textBytes;
    state.counters["longest_block_us"] = longestBlockUs;
}

/** The reference: the flac tool at level 5 on the same mono 16-bit samples, then base64. */
void BM_FlacToolPlusBase64 (benchmark::State& state)
{
    auto& processor = recorder();
    recordMusicLike (processor, fullTake - 48000);
    const auto frames = processor.writePosition.load();
    const auto folder = juce::File::createTempFile ("flac-reference");
    folder.createDirectory();
    const auto raw = folder.getChildFile ("take.raw");

    {
        juce::FileOutputStream out (raw);
        const auto* left = processor.recordingBuffer.getReadPointer (0);
        const auto* right = processor.recordingBuffer.getReadPointer (1);
        for (int i = 0; i < frames; ++i)
        {
            const auto mono = juce::jlimit (-1.0f, 1.0f, (left[i] + right[i]) / 2.0f);
            out.writeShort ((short) juce::roundToInt (mono * 32767.0f));
        }
    }

    const auto command = "flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
                         "--sample-rate=48000 -o '" + folder.getChildFile ("take.flac").getFullPathName() + "' '"
                         + raw.getFullPathName() + "' && base64 -w0 '" + folder.getChildFile ("take.flac").getFullPathName()
                         + "' > '" + folder.getChildFile ("take.b64").getFullPathName() + "'";

    for (auto _ : state)
        if (std::system (command.toRawUTF8()) != 0)
            state.SkipWithError ("the flac tool failed");

    folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_TakeMemory)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ProcessBlockRecording);
BENCHMARK (BM_PlainCopyOfTheSameSamples);
BENCHMARK (BM_ProcessBlockIdle);
BENCHMARK (BM_ProcessBlockWithPlayHead)->Arg (0)->Arg (1);
BENCHMARK (BM_EmptyTakeAfter)->ArgsProduct ({ { 10, 930 }, { 1, 0 } })->ArgNames ({ "seconds", "start" })->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ZeroWholeCapacity)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ExportFullTake)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_FlacToolPlusBase64)->Iterations (3)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
