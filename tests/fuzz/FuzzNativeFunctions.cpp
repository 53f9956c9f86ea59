// Every native function with arguments of any type and size, built from the
// fuzzer's bytes (including kinds the page's JSON cannot even express). Each
// call must answer a text and leave the recorder consistent.
#include "FileDialogs.h"
#include "Main.h"
#include "NativeFunctions.h"
#include "PageText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
juce::var makeValue (FuzzedDataProvider& input, int depth)
{
    switch (input.ConsumeIntegralInRange (0, depth > 3 ? 7 : 9))
    {
        case 0: return {};
        case 1: return juce::var::undefined();
        case 2: return input.ConsumeBool();
        case 3: return input.ConsumeIntegral<int>();
        case 4: return input.ConsumeIntegral<juce::int64>();
        case 5:
        {
            const double specials[] { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                      -0.0, 1e308, input.ConsumeFloatingPoint<double>() };
            return specials[input.ConsumeIntegralInRange (0, 4)];
        }
        case 6:
        {
            return pageText (input.ConsumeRandomLengthString (4096));
        }
        case 7:
        {
            // At least one byte: JUCE compares empty blocks with memcmp on a null pointer.
            const auto raw = input.ConsumeBytes<char> (input.ConsumeIntegralInRange (1, 256));
            if (raw.empty())
                return {};
            return juce::var (raw.data(), raw.size());
        }
        case 8:
        {
            juce::Array<juce::var> items;
            for (auto n = input.ConsumeIntegralInRange (0, 6); --n >= 0;)
                items.add (makeValue (input, depth + 1));
            return items;
        }
        default:
        {
            auto* object = new juce::DynamicObject();
            for (auto n = input.ConsumeIntegralInRange (0, 4); --n >= 0;)
            {
                const auto key = pageText (input.ConsumeRandomLengthString (16));
                if (key.isNotEmpty())
                    object->setProperty (juce::Identifier (key), makeValue (input, depth + 1));
            }
            return juce::var (object);
        }
    }
}

struct Bench
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File scratch = juce::File::createTempFile ("native-fuzz");
    WebViewPluginAudioProcessorWrapper processor;
    UserAudioFiles audioFiles;
    // The user's answer to a dialog comes from the fuzzer too: a file to open or save as, or cancel.
    juce::File answer;
    FileDialogs dialogs { audioFiles, [this] (FileDialogs::Purpose, const juce::File&, std::function<void (const juce::File&)> chosen)
                          { chosen (answer); } };

    Bench()
    {
        // No browser is ever started and dragged files stay in the scratch folder.
        setenv ("PATH", "/nonexistent", 1);
        scratch.createDirectory();
        setenv ("XDG_CACHE_HOME", scratch.getFullPathName().toRawUTF8(), 1);
        processor.prepareToPlay (1000.0, 64);
        std::atexit ([] { bench().scratch.deleteRecursively(); });
    }

    static Bench& bench()
    {
        static auto* instance = new Bench(); // never destroyed: the clean-up at exit uses it
        return *instance;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* bytes, size_t size)
{
    auto& bench = Bench::bench();
    FuzzedDataProvider input (bytes, size);
    const auto& table = NativeFunctions::table();
    const auto& asyncTable = NativeFunctions::asyncTable();
    const auto pick = input.ConsumeIntegralInRange<size_t> (0, table.size() + asyncTable.size() - 1);

    // A file of the fuzzer's bytes that a dialog answer or a drop offers, so that reads find one.
    const auto chosen = bench.scratch.getChildFile ("chosen.bin");
    const auto fileBytes = input.ConsumeBytes<char> (input.ConsumeIntegralInRange (0, 64));
    chosen.replaceWithData (fileBytes.data(), fileBytes.size());
    bench.answer = input.ConsumeBool() ? chosen : juce::File();
    if (input.ConsumeBool())
        bench.audioFiles.setDropped (chosen);
    if (input.ConsumeBool())
        bench.audioFiles.add (chosen);

    NativeFunctions::Arguments arguments;
    const bool partOfTake = pick < table.size() && juce::String (table[pick].name) == "getRecordedAudioFrom";
    // A frame in or near the take, as a page following a recording names it.
    if (partOfTake && input.ConsumeBool())
        arguments.add (input.ConsumeIntegralInRange (0, bench.processor.writePosition.load() + 64));
    for (auto n = input.ConsumeIntegralInRange (0, 4); --n >= 0;)
        arguments.add (makeValue (input, 0));

    // A little audio between calls, so that the take is sometimes non-empty.
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    block.setSample (0, 0, 0.5f);
    juce::MidiBuffer midi;
    bench.processor.processBlock (block, midi);

    const NativeFunctions::Context context { bench.processor, [] (const juce::File&) { return false; },
                                             &bench.audioFiles, &bench.dialogs };

    if (pick < table.size())
    {
        const auto answer = table[pick].body (context, arguments);

        // A part of the take is the export text, nothing, or the refusal.
        if (partOfTake && ! (answer.isEmpty() || answer == "error_invalid_start" || answer.startsWith ("{\"data\":\"")))
            std::abort();
    }
    else
    {
        int answers = 0;
        asyncTable[pick - table.size()].body (context, arguments, [&answers] (juce::String) { ++answers; });
        if (answers != 1) // the dialog answers at once here: every call is answered exactly once
            std::abort();
    }

    const auto position = bench.processor.writePosition.load();
    if (position < 0 || position > bench.processor.maxRecordingSamples)
        std::abort();

    return 0;
}
