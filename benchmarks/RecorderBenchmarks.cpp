// The recorder against its limits, each figure beside its reference:
//   processBlock while recording      vs  a plain copy of the same samples
//   start/clear after a 10 s take     vs  after a full take (and vs zeroing the whole capacity)
//   getRecordedAudio of a full take   vs  the flac tool (level 5) plus base64 on the same samples
// with the export's peak extra memory and the longest processBlock call (wait
// for the lock included) while an export runs during a recording.
// Run: cmake --build build --target RecorderBenchmarks && build/RecorderBenchmarks
#include "Main.h"
#include "RecordingExport.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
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

/** A processor prepared at 48 kHz stereo, shared by the benchmarks (the take is 357 MB). */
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

/** startRecording (arg 1) or clearRecording (arg 0) after a take of range(0) seconds. */
void BM_EmptyTakeAfter (benchmark::State& state)
{
    auto& processor = recorder();
    const auto frames = (int) juce::jmin ((double) fullTake, (double) state.range (0) * rate);
    const auto start = state.range (1) != 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        processor.recordingBuffer.setSample (0, 0, 0.5f); // the take holds samples again
        processor.writePosition = frames;
        processor.recordingActive = false;
        state.ResumeTiming();

        processor.emptyTake (start);
    }

    processor.recordingActive = false;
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

BENCHMARK (BM_ProcessBlockRecording);
BENCHMARK (BM_PlainCopyOfTheSameSamples);
BENCHMARK (BM_ProcessBlockIdle);
BENCHMARK (BM_EmptyTakeAfter)->ArgsProduct ({ { 10, 930 }, { 1, 0 } })->ArgNames ({ "seconds", "start" })->Unit (benchmark::kMillisecond);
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
