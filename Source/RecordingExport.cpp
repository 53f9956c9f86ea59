#include "RecordingExport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace
{
const char* const exportOpening = "{\"data\":\"";
const char* const exportClosing = "\",\"mimeType\":\"audio/flac\"}";

/** Streams the mono mix of frames [first, end) of the take into the writer.
    Returns false when the take was reset (a device restart) meanwhile. */
bool streamMonoTake (WebViewPluginAudioProcessor& processor, juce::AudioFormatWriter* writer,
                     int first, int end, int channels, juce::uint32 generation)
{
    juce::AudioBuffer<float> mono (1, exportFramesPerLock);
    bool writing = writer != nullptr;

    for (int start = first; start < end; start += exportFramesPerLock)
    {
        const auto count = juce::jmin (exportFramesPerLock, end - start);
        auto* out = mono.getWritePointer (0);

        {
            const juce::ScopedLock lock (processor.recordingLock);

            if (processor.takeGeneration.load() != generation)
                return false;

            const auto& take = processor.recordingBuffer;

            if (channels == 1)
            {
                juce::FloatVectorOperations::copy (out, take.getReadPointer (0, start), count);
            }
            else
            {
                // The sum in channel order, in single precision, then the mean.
                for (int i = 0; i < count; ++i)
                {
                    float sum = 0.0f;

                    for (int c = 0; c < channels; ++c)
                        sum += take.getSample (c, start + i);

                    out[i] = sum / (float) channels;
                }
            }
        }

        // A failed write ends the writing; what was written is still exported.
        if (writing)
            writing = writer->writeFromAudioSampleBuffer (mono, 0, count);
    }

    return true;
}
} // namespace

namespace
{
/** Frames [firstFrame, firstFrame + maxFrames) of the take, or fewer where it ends, as export text. */
juce::String exportFrames (WebViewPluginAudioProcessor& processor, juce::int64 firstFrame, double maxSeconds)
{
    if (firstFrame < 0 || processor.writePosition.load() <= firstFrame)
        return {};

    try
    {
        int frames = 0, channels = 0;
        juce::uint32 generation = 0;
        double sampleRate = 0.0;

        {
            const juce::ScopedLock lock (processor.recordingLock);
            frames = processor.writePosition.load();
            channels = processor.recordingBuffer.getNumChannels();
            generation = processor.takeGeneration.load();
            sampleRate = processor.currentSampleRate.load();
        }

        if (frames <= firstFrame || channels <= 0 || ! std::isfinite (sampleRate) || ! (sampleRate > 0.0))
            return {};

        const auto first = (int) firstFrame;
        const auto end = (int) juce::jmin ((double) frames, (double) first + std::ceil (maxSeconds * sampleRate));
        juce::MemoryBlock flacBytes;

        {
            juce::FlacAudioFormat flac;
            auto* stream = new juce::MemoryOutputStream (flacBytes, false);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                flac.createWriterFor (stream, sampleRate, 1, 16, {}, 5));

            if (writer == nullptr)
                delete stream;

            if (! streamMonoTake (processor, writer.get(), first, end, channels, generation))
                return {};
        } // the writer's destruction finishes the FLAC stream

        juce::MemoryOutputStream text;
        text.preallocate ((size_t) (flacBytes.getSize() / 3 + 1) * 4 + 64);
        text << exportOpening;
        juce::Base64::convertToBase64 (text, flacBytes.getData(), flacBytes.getSize());
        text << exportClosing;
        flacBytes.reset();
        // fromUTF8 with the length is the fast way in: toString() and toUTF8()
        // walk a long text character by character.
        return juce::String::fromUTF8 (static_cast<const char*> (text.getData()), (int) text.getDataSize());
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace

juce::String exportRecordingAsJson (WebViewPluginAudioProcessor& processor)
{
    return exportFrames (processor, 0, std::numeric_limits<double>::infinity());
}

juce::String exportRecordingPartAsJson (WebViewPluginAudioProcessor& processor, juce::int64 firstFrame)
{
    return exportFrames (processor, firstFrame, exportSecondsPerPart);
}

std::optional<juce::int64> exportFirstFrame (const juce::var& argument)
{
    constexpr double largestExact = 9007199254740992.0; // 2^53

    if (argument.isInt() || argument.isInt64())
    {
        const auto value = (juce::int64) argument;
        return value >= 0 && value <= ((juce::int64) 1 << 53) ? std::optional<juce::int64> (value) : std::nullopt;
    }

    if (argument.isDouble())
    {
        const auto value = (double) argument;

        if (std::isfinite (value) && value >= 0.0 && value <= largestExact && std::floor (value) == value)
            return (juce::int64) value;
    }

    return std::nullopt;
}
