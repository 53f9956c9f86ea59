/*
 * Checks the native functions the page calls: the table's names and order, the answers to plain
 * and oversized arguments, and the recorder's start, clear and stop cycle. It also checks length
 * and level formatting, refusal when the take buffer failed to allocate, which web addresses may
 * be opened and which caller origins may call. call looks a function up and runs it with the
 * processor and an empty drag callback. The fixture prepares at 44100 Hz and feeds constant stereo
 * blocks. The last test goes through addTo, where the caller's origin decides every answer.
 */
#include "CallerOrigin.h"
#include "Main.h"
#include "NativeFunctions.h"
#include "Platform/BrowserLauncher.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using NativeFunctions::Arguments;

juce::String call (WebViewPluginAudioProcessor& processor, const char* name, const Arguments& args = {})
{
    // A missing name is recorded as a failure, and the test goes on with an empty answer.
    auto* body = NativeFunctions::find (name);
    EXPECT_NE (body, nullptr) << name;
    return body != nullptr ? body ({ processor, {} }, args) : juce::String();
}

struct NativeFunctionCalls : testing::Test
{
    NativeFunctionCalls() { processor.prepareToPlay (44100.0, 512); }

    void feed (int samples, float value)
    {
        juce::AudioBuffer<float> block (2, samples);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), value, samples);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    WebViewPluginAudioProcessorWrapper processor;
};
} // namespace

// The exact joined string pins down both the set of names and their order, so any addition or move
// needs this list updated.
TEST (NativeFunctionTable, NamesInRegistrationOrder)
{
    juce::StringArray names;
    for (const auto& entry : NativeFunctions::table())
        names.add (entry.name);

    EXPECT_EQ (names.joinIntoString (","),
               "sayHello,deviceId,version,dragMidi,openWebsite,startRecording,stopRecording,isRecording,clearRecording,"
               "hasAudioInput,getRecordingLevel,getRecordingLength,getRecordedAudio,isStandalone,openAudioSettings,"
               "getTakeTiming,savePageState,loadPageState,"
               "getRecordedAudioFrom,readAudioFile,takeDroppedAudioFile");
}

TEST_F (NativeFunctionCalls, AnswersToPlainCalls)
{
    auto object = juce::var (new juce::DynamicObject());
    object.getDynamicObject()->setProperty ("a", 1);

    struct Case { const char* name; Arguments args; juce::String expected; };
    // Only the first argument counts, turned into text, and a void or missing one gives empty
    // text. getRecordedAudioFrom needs a non-negative number and refuses text such as "0". Level
    // is written with three decimals and length with two.
    const Case cases[] {
        { "sayHello", { "world" }, "Hello world" },
        { "sayHello", {}, "Hello " },
        { "sayHello", { 5 }, "Hello 5" },
        { "sayHello", { "a", "b" }, "Hello a" },
        { "sayHello", { juce::var() }, "Hello " },
        { "sayHello", { std::numeric_limits<double>::quiet_NaN() }, "Hello NaN" }, // found by fuzzing: undefined in JUCE
        { "sayHello", { juce::String::fromUTF8 ("\xc3\x9c" "bung \xe2\x9c\x93") }, juce::String::fromUTF8 ("Hello \xc3\x9c" "bung \xe2\x9c\x93") },
        { "version", { "ignored" }, "1.1.0" },
        { "isRecording", {}, "false" },
        { "getRecordingLevel", {}, "0.000" },
        { "getRecordingLength", {}, "0.00" },
        { "getRecordedAudio", {}, "" },
        { "getRecordedAudioFrom", { 0 }, "" },
        { "getRecordedAudioFrom", {}, "error_invalid_start" },
        { "getRecordedAudioFrom", { "0" }, "error_invalid_start" },
        { "getRecordedAudioFrom", { -1 }, "error_invalid_start" },
        { "isStandalone", {}, "false" },
        { "hasAudioInput", {}, "true" }, // not standalone: a host's input is taken to exist
        { "openAudioSettings", {}, "error_not_standalone" },
        { "stopRecording", {}, "recording_stopped" },
        { "clearRecording", { object }, "recording_cleared" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (call (processor, c.name, c.args), c.expected) << c.name;
}

TEST_F (NativeFunctionCalls, HugeArgumentsOfAnyType)
{
    const juce::String big = juce::String::repeatedString ("x", 50 * 1024 * 1024);
    // The answer is "Hello " plus the argument, 6 characters longer. An array or huge text given
    // to openWebsite is refused, and getRecordingLength ignores any arguments.
    EXPECT_EQ (call (processor, "sayHello", { big }).length(), big.length() + 6);
    EXPECT_EQ (call (processor, "openWebsite", { big }), "error_invalid_url");

    juce::Array<juce::var> array { 1, 2, 3 };
    EXPECT_EQ (call (processor, "openWebsite", { array }), "error_invalid_url");
    EXPECT_EQ (call (processor, "getRecordingLength", { array, big }), "0.00");
}

TEST_F (NativeFunctionCalls, RecorderControls)
{
    EXPECT_EQ (call (processor, "startRecording"), "recording_started");
    EXPECT_EQ (call (processor, "isRecording"), "true");

    // 66150 samples at 44100 Hz is 1.5 s.
    feed (66150, 0.5f);
    EXPECT_EQ (call (processor, "getRecordingLength"), "1.50");
    EXPECT_EQ (call (processor, "getRecordingLevel"), "0.150");

    // A start during a recording restarts it.
    EXPECT_EQ (call (processor, "startRecording"), "recording_started");
    EXPECT_EQ (call (processor, "getRecordingLength"), "0.00");
    EXPECT_EQ (call (processor, "isRecording"), "true");

    feed (441, 0.5f);
    EXPECT_EQ (call (processor, "clearRecording"), "recording_cleared");
    EXPECT_EQ (call (processor, "getRecordingLength"), "0.00");
    EXPECT_EQ (call (processor, "isRecording"), "true") << "a clear keeps recording";
    EXPECT_EQ (processor.recordingBuffer.getSample (0, 10), 0.0f);

    // 4410 samples is 0.1 s, and only what came after the clear counts toward the length.
    feed (4410, 0.25f);
    EXPECT_EQ (call (processor, "stopRecording"), "recording_stopped");
    EXPECT_EQ (call (processor, "isRecording"), "false");
    EXPECT_EQ (call (processor, "getRecordingLevel"), "0.000");
    EXPECT_EQ (call (processor, "getRecordingLength"), "0.10") << "the take stays after a stop";
}

TEST_F (NativeFunctionCalls, LengthOfAFullTakeAndOfABrokenRate)
{
    // 41013000 / 44100 = 930 s. A zero or NaN rate gives 0.00 and no audio rather than a division
    // by it.
    processor.writePosition = 41013000;
    EXPECT_EQ (call (processor, "getRecordingLength"), "930.00");

    processor.currentSampleRate = 0.0;
    EXPECT_EQ (call (processor, "getRecordingLength"), "0.00");
    processor.currentSampleRate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (call (processor, "getRecordingLength"), "0.00");
    EXPECT_EQ (call (processor, "getRecordedAudio"), "");
}

TEST (NativeFunctions, StartIsRefusedWithoutATakeBuffer)
{
    WebViewPluginAudioProcessorWrapper processor;
    // An infinite rate makes the take buffer's allocation fail, so a start must be refused.
    processor.prepareToPlay (std::numeric_limits<double>::infinity(), 512);
    ASSERT_TRUE (processor.hasAllocationFailed());

    EXPECT_EQ (call (processor, "startRecording"), "error_recording_unavailable");
    EXPECT_EQ (call (processor, "isRecording"), "false");
}

TEST (NativeFunctions, OnlyAbsoluteWebAddressesAreOpened)
{
    struct Case { const char* address; bool openable; };
    // Only lowercase http or https with a host is openable. Other schemes, a missing host, and
    // addresses with spaces, quotes, backticks or $( are refused.
    const Case cases[] {
        { "https://quorvel.example/help?topic=a&b=c#top", true },
        { "http://127.0.0.1:8080/", true },
        { "HTTPS://quorvel.example/", false }, // not as the URL parser spells it
        { "", false },
        { "quorvel.example", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://quorvel.example/", false },
        { "https://", false },
        { "https:///path", false },
        { "https://quorvel.example/$(touch /tmp/owned)", false },
        { "https://quorvel.example/`id`", false },
        { "https://quorvel.example/a b", false },
        { "https://quorvel.example/\"; rm -rf ~", false },
        { "/usr/bin/xterm", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isOpenableWebAddress (c.address), c.openable) << c.address;
}

TEST (NativeFunctions, CallerOrigins)
{
    const juce::String client = "https://app.quorvel.example/client";
    struct Case { const char* caller; bool allowed; };
    // A caller must match the client's scheme, host and port exactly, or be the JUCE backend page.
    // A host that merely begins with the client's host is refused.
    const Case cases[] {
        { "https://app.quorvel.example/client", true },
        { "https://app.quorvel.example/other/page?x=1", true },
        { "juce://juce.backend/index.html", true },
        { "https://evil.example/client", false },
        { "http://app.quorvel.example/client", false },
        { "https://app.quorvel.example:8443/client", false },
        { "https://app.quorvel.example.evil.example/", false },
        { "https:///app.quorvel.example/client", false },
        { "about:blank", false },
        { "data:text/html,hi", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isAllowedCaller (c.caller, client), c.allowed) << c.caller;

    // originOf keeps scheme, host and port, and drops the path.
    EXPECT_EQ (originOf ("http://127.0.0.1:8123/client"), "http://127.0.0.1:8123");
    EXPECT_EQ (originOf ("https://app.quorvel.example/client"), "https://app.quorvel.example");
}

TEST_F (NativeFunctionCalls, RegisteredFunctionsRefuseForeignPagesAndAnswerOnce)
{
    juce::String caller = "https://evil.example/";
    // The caller lambda is read on every call, so changing caller between invocations switches the
    // outcome. The size check shows both the sync and the async tables are registered.
    auto options = NativeFunctions::addTo ({}, { processor, {} }, [&] { return caller; }, "https://app.quorvel.example/client");
    const auto& functions = options.getNativeFunctions();
    ASSERT_EQ (functions.size(), NativeFunctions::table().size() + NativeFunctions::asyncTable().size());

    // Each invocation must complete exactly once, with a string.
    auto invoke = [&] (const char* name)
    {
        int completions = 0;
        juce::var result;
        functions.at (juce::Identifier (name)) ({}, [&] (juce::var r) { ++completions; result = r; });
        EXPECT_EQ (completions, 1) << name;
        EXPECT_TRUE (result.isString()) << name;
        return result.toString();
    };

    EXPECT_EQ (invoke ("startRecording"), "error_forbidden_origin");
    // saveMidi is not among the sync names, yet it is refused the same way for a foreign page.
    EXPECT_EQ (invoke ("saveMidi"), "error_forbidden_origin");
    EXPECT_FALSE (processor.recordingActive.load()) << "a foreign page cannot start a recording";

    caller = "https://app.quorvel.example/client";
    EXPECT_EQ (invoke ("startRecording"), "recording_started");
    EXPECT_EQ (invoke ("isRecording"), "true");
    // In this context openAudioFile answers that no dialogs are available.
    EXPECT_EQ (invoke ("openAudioFile"), "error_no_dialogs");
}
