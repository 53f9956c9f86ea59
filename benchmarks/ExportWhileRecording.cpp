// Measures what an export does to a running recording: the audio thread feeds
// 512-frame stereo blocks at 48 kHz while the message thread exports a take of
// the given length; prints the export time and the longest processBlock call
// (which includes any wait for recordingLock), with and without the export.
// Usage: ExportWhileRecording [seconds of take, default 60]
#include "Main.h"
#include "RecordingExport.h"

#include <juce_events/juce_events.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double microseconds (Clock::duration d) { return std::chrono::duration<double, std::micro> (d).count(); }

/** Feeds blocks until told to stop; returns the longest processBlock call in µs. */
double feedBlocks (WebViewPluginAudioProcessor& processor, const std::atomic<bool>& stop)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    double longest = 0.0;

    for (int n = 0; ! stop.load(); ++n)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto value = 0.5f * std::sin ((float) (n * 512 + i) * 0.0576f);
            block.setSample (0, i, value);
            block.setSample (1, i, value);
        }

        const auto start = Clock::now();
        processor.processBlock (block, midi);
        longest = std::max (longest, microseconds (Clock::now() - start));
        std::this_thread::sleep_for (std::chrono::microseconds (500)); // about 20 times real time
    }

    return longest;
}
} // namespace

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::atof (argv[1]) : 60.0;
    WebViewPluginAudioProcessorWrapper processor;
    processor.prepareToPlay (48000.0, 512);

    // A music-like take: a few partials with a slow envelope, both channels.
    const auto frames = (int) (seconds * 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const auto t = (float) i / 48000.0f;
            const auto envelope = 0.5f + 0.5f * std::sin (t * 1.3f);
            processor.recordingBuffer.setSample (c, i, envelope * (0.3f * std::sin (t * 2764.6f) + 0.15f * std::sin (t * 4147.0f + (float) c)
                                                                  + 0.05f * std::sin (t * 11059.0f)));
        }
    processor.writePosition = frames;
    processor.recordingActive = true; // go on recording behind the take

    std::atomic<bool> stop { false };
    double idleLongest = 0.0;
    {
        std::thread audio ([&] { idleLongest = feedBlocks (processor, stop); });
        std::this_thread::sleep_for (std::chrono::seconds (1));
        stop = true;
        audio.join();
    }

    stop = false;
    double exportLongest = 0.0;
    std::thread audio ([&] { exportLongest = feedBlocks (processor, stop); });
    const auto start = Clock::now();
    const auto text = exportRecordingAsJson (processor);
    const auto exportTime = microseconds (Clock::now() - start) / 1000.0;
    stop = true;
    audio.join();

    std::printf ("take %.1f s stereo at 48 kHz: export %.0f ms, %d characters\n", seconds, exportTime, text.length());
    std::printf ("longest processBlock: %.1f us without export, %.1f us during export (frames per lock hold: %d)\n",
                 idleLongest, exportLongest, exportFramesPerLock);
    return 0;
}
