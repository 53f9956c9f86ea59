// The plugin's saved state as a host hands it back: any bytes, and states
// with a correct header and checksum around a payload of the fuzzer's own, so
// that every field, the page's text and the take's FLAC are read. After each
// restore the processor must answer loadPageState with a known status, keep a
// consistent take, and save a state that reads back whole.
#include "Main.h"
#include "NativeFunctions.h"
#include "PageText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace
{
struct Bench
{
    juce::ScopedJuceInitialiser_GUI juce;
    WebViewPluginAudioProcessorWrapper processor;

    Bench() { processor.prepareToPlay (1000.0, 64); }

    static Bench& bench()
    {
        static auto* instance = new Bench();
        return *instance;
    }
};

/** A state of the current version whose payload is the fuzzer's. */
juce::MemoryBlock framed (const std::string& payload)
{
    juce::MemoryOutputStream out;
    out.write ("QTPSTATE", 8);
    out.writeInt (PluginState::version);
    out.writeInt64 ((juce::int64) payload.size());
    out.writeInt64 ((juce::int64) PluginState::checksum (payload.data(), payload.size()));
    out.write (payload.data(), payload.size());
    return out.getMemoryBlock();
}

juce::String call (const char* name, NativeFunctions::Arguments args = {})
{
    const NativeFunctions::Context context { Bench::bench().processor, {} };
    return NativeFunctions::find (name) (context, args);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    auto& processor = Bench::bench().processor;
    FuzzedDataProvider input (bytes, size);

    // Sometimes a take and a page text of the fuzzer's, so that a restore has something to keep.
    if (input.ConsumeBool())
    {
        processor.emptyTake (true);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        block.setSample (0, 0, input.ConsumeFloatingPointInRange (-1.0f, 1.0f));
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        processor.stopRecording();
    }

    if (input.ConsumeBool())
        call ("savePageState", { pageText (input.ConsumeRandomLengthString (256)) });

    const auto framedPayload = input.ConsumeBool();
    const auto rest = input.ConsumeRemainingBytesAsString();
    const auto state = framedPayload ? framed (rest) : juce::MemoryBlock (rest.data(), rest.size());
    processor.setStateInformation (state.getData(), (int) state.getSize());

    const auto answer = juce::JSON::parse (call ("loadPageState"));
    const auto status = answer["status"].toString();
    if (! juce::StringArray { "none", "restored", "restored_without_take", "damaged", "other_version" }.contains (status))
        std::abort();

    const auto position = processor.writePosition.load();
    if (position < 0 || position > processor.maxRecordingSamples)
        std::abort();

    // Whatever came in, what the processor saves now reads back whole.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto reread = PluginState::read (saved.getData(), saved.getSize());
    if (reread.status != PluginState::Status::restored && reread.status != PluginState::Status::restoredWithoutTake)
        std::abort();
    if (reread.contents.hasPage != ! answer["page"].isVoid() || reread.contents.page != answer["page"].toString())
        std::abort();

    return 0;
}
