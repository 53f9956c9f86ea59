/*
 * Turns the page's calls into actions on the recorder, the audio files, the file dialogs and the
 * desktop, each answered with a text. Every body takes the Context and the page's arguments;
 * table() lists those that return their answer at once, and asyncTable() lists those that hand a
 * Completion on to a dialog. addTo registers both lists through withCheckedFunction, which checks
 * the caller's origin, makes the completion fire at most once and turns an exception into the
 * empty answer. find looks only in table(), so the dialog functions are never found by name.
 */
#include "NativeFunctions.h"

#include "CallerOrigin.h"
#include "DragFolderCleanup.h"
#include "FileDialogs.h"
#include "MidiDragOut.h"
#include "Platform/BrowserLauncher.h"
#include "Platform/CacheFolder.h"
#include "Platform/MachineIdentifier.h"
#include "RecordingExport.h"
#include "UserAudioFiles.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <cmath>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace NativeFunctions
{
namespace
{

// Booleans go to the page in JavaScript's spelling, "true" or "false".
juce::String text (bool value) { return value ? "true" : "false"; }

juce::String sayHello (const Context&, const Arguments& args) { return "Hello " + argumentText (args, 0); }
juce::String deviceId (const Context&, const Arguments&) { return readMachineIdentifier(); }
juce::String version (const Context&, const Arguments&) { return JucePlugin_VersionString; }

// Writes the page's MIDI data (argument 0) under the file name in argument 1 into the drag folder,
// then starts dragging that file; the answer is "ok" or the first refusal met.
juce::String dragMidi (const Context& context, const Arguments& args)
{
    const auto cache = openUserCacheFolder();

    // Once a run for each folder, before the run's first file is written there
    // (only the message thread calls).
    static juce::StringArray cleaned;

    // This check only warns the user and cleans the folder; prepare looks up the folder again and
    // answers "error_write_failed" when it is invalid.
    if (const auto folder = MidiDragOut::dragFolderIn (cache); folder == juce::File())
    {
        // The user learns that no file can be written for a drag; the page gets its answer below.
        juce::NativeMessageBox::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Error",
                                                     "Temporary directory for midi file failed.");
    }
    else if (! cleaned.contains (folder.getFullPathName()))
    {
        // The folder is marked before cleaning, so a second drag in the same run skips cleaning
        // even if this cleanup left files.
        cleaned.add (folder.getFullPathName());
        DragFolderCleanup::removeOldFiles (folder, juce::Time::getCurrentTime());
    }

    // The file is complete and closed before any drop target can read it.
    const auto prepared = MidiDragOut::prepare (argumentText (args, 0), argumentText (args, 1), cache);

    // prepare's refusals reach the page unchanged, such as "error_invalid_file_name" or
    // "error_invalid_midi_data".
    if (prepared.answer != "ok")
        return prepared.answer;

    // The page may call at any moment; a drag needs the user's press in our window.
    if (! context.startFileDrag || ! context.startFileDrag (prepared.file))
        return "error_no_drag_gesture";

    return prepared.answer;
}

juce::String openWebsite (const Context&, const Arguments& args)
{
    const auto address = argumentText (args, 0);

    // A refused address never reaches the launcher; the page gets "error_invalid_url" instead.
    if (! isOpenableWebAddress (address))
        return "error_invalid_url";

    launchDefaultBrowser (address);
    return "ok";
}

juce::String startRecording (const Context& context, const Arguments&)
{
    // Without a take buffer for the device (its allocation failed) nothing could be recorded.
    if (! context.recorder.emptyTake (true))
        return "error_recording_unavailable";

    return "recording_started";
}

juce::String stopRecording (const Context& context, const Arguments&)
{
    context.recorder.stopRecording();
    return "recording_stopped";
}

juce::String isRecording (const Context& context, const Arguments&) { return text (context.recorder.recordingActive.load()); }

juce::String clearRecording (const Context& context, const Arguments&)
{
    context.recorder.emptyTake (false);
    return "recording_cleared";
}

juce::String hasAudioInput (const Context&, const Arguments&)
{
    // Outside the standalone application there is no device manager here to ask, so the answer is
    // "true".
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        return "true";

    auto* holder = juce::StandalonePluginHolder::getInstance();

    if (holder == nullptr)
        return "false";

    auto* device = holder->deviceManager.getCurrentAudioDevice();
    // "true" only with an open device that names at least one input channel.
    return text (device != nullptr && ! device->getInputChannelNames().isEmpty());
}

juce::String getRecordingLevel (const Context& context, const Arguments&)
{
    // The level with three decimals, so 0.5 becomes "0.500".
    return juce::String ((double) context.recorder.recordingLevel.load(), 3);
}

juce::String getRecordingLength (const Context& context, const Arguments&)
{
    auto& recorder = context.recorder;
    const auto rate = recorder.currentSampleRate.load();
    // Frames written divided by the sample rate: 96000 frames at 48000 Hz give "2.00"; a rate of
    // zero or below gives "0.00" instead of dividing by it.
    const auto seconds = rate > 0.0 ? recorder.writePosition.load() / rate : 0.0;
    return juce::String (seconds, 2);
}

juce::String getRecordedAudio (const Context& context, const Arguments&) { return exportRecordingAsJson (context.recorder); }

juce::String getRecordedAudioFrom (const Context& context, const Arguments& args)
{
    // With no argument, or a start that exportFirstFrame rejects, the answer is
    // "error_invalid_start"; otherwise only the part from that frame on is exported.
    const auto first = args.isEmpty() ? std::nullopt : exportFirstFrame (args.getReference (0));
    return first ? exportRecordingPartAsJson (context.recorder, *first) : juce::String ("error_invalid_start");
}

juce::String readAudioFile (const Context& context, const Arguments& args)
{
    // Without the file store every read is answered as if the file were unknown.
    if (context.audioFiles == nullptr)
        return "error_unknown_file";

    return context.audioFiles->read (argumentText (args, 0), argumentText (args, 1), argumentText (args, 2));
}

juce::String takeDroppedAudioFile (const Context& context, const Arguments&)
{
    // "none" is the same answer the page gets when nothing was dropped.
    return context.audioFiles != nullptr ? context.audioFiles->takeDropped() : juce::String ("none");
}

void openAudioFile (const Context& context, const Arguments&, Completion complete)
{
    // Answers at once when there are no dialogs; otherwise the completion moves to the dialog,
    // which answers when the user closes it.
    if (context.fileDialogs == nullptr)
        return complete ("error_no_dialogs");

    context.fileDialogs->openAudioFile (std::move (complete));
}

void saveMidi (const Context& context, const Arguments& args, Completion complete)
{
    if (context.fileDialogs == nullptr)
        return complete ("error_no_dialogs");

    context.fileDialogs->saveMidi (argumentText (args, 0), argumentText (args, 1), std::move (complete));
}

juce::String isStandalone (const Context&, const Arguments&) { return text (juce::JUCEApplicationBase::isStandaloneApp()); }

juce::String openAudioSettings (const Context&, const Arguments&)
{
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        return "error_not_standalone";

    auto* holder = juce::StandalonePluginHolder::getInstance();

    if (holder == nullptr)
        return "error_no_plugin_holder";

    holder->showAudioSettingsDialog();
    return "audio_settings_opened";
}

juce::String getTakeTiming (const Context& context, const Arguments&) { return context.recorder.takeTiming().toJson(); }

juce::String savePageState (const Context& context, const Arguments& args)
{
    // Only a string is kept; a number or object as argument 0 is refused.
    if (args.isEmpty() || ! args.getReference (0).isString())
        return "error_invalid";

    const auto text = args.getReference (0).toString();
    // The UTF-8 byte count serves both for the size limit and for the validity check below.
    const auto bytes = text.getNumBytesAsUTF8();

    if (bytes > PluginState::maxPageBytes)
        return "error_too_large";

    // Lone surrogates cannot be kept as UTF-8 (a page's JSON.stringify escapes them).
    if (! juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) bytes))
        return "error_invalid";

    // Reached only by text within PluginState::maxPageBytes that is valid UTF-8.
    context.recorder.storePageState (text);
    return "ok";
}

juce::String loadPageState (const Context& context, const Arguments&) { return context.recorder.pageStateJson(); }
} // namespace

juce::String argumentText (const Arguments& arguments, int index)
{
    if (index >= arguments.size())
        return {};

    const auto& value = arguments.getReference (index);

    // JUCE's text of a NaN double is undefined behaviour (a NaN cast to int); say it as JavaScript does.
    if (value.isDouble() && std::isnan ((double) value))
        return "NaN";

    // Any other value, numbers included, goes through var::toString.
    return value.toString();
}

const std::vector<Entry>& table()
{
    // Built once, on the first call; the order here is the registration order, and find returns
    // the first entry whose name matches.
    static const std::vector<Entry> entries {
        { "sayHello", sayHello },
        { "deviceId", deviceId },
        { "version", version },
        { "dragMidi", dragMidi },
        { "openWebsite", openWebsite },
        { "startRecording", startRecording },
        { "stopRecording", stopRecording },
        { "isRecording", isRecording },
        { "clearRecording", clearRecording },
        { "hasAudioInput", hasAudioInput },
        { "getRecordingLevel", getRecordingLevel },
        { "getRecordingLength", getRecordingLength },
        { "getRecordedAudio", getRecordedAudio },
        { "isStandalone", isStandalone },
        { "openAudioSettings", openAudioSettings },
        { "getTakeTiming", getTakeTiming },
        { "savePageState", savePageState },
        { "loadPageState", loadPageState },
        { "getRecordedAudioFrom", getRecordedAudioFrom },
        { "readAudioFile", readAudioFile },
        { "takeDroppedAudioFile", takeDroppedAudioFile },
    };
    return entries;
}

const std::vector<AsyncEntry>& asyncTable()
{
    static const std::vector<AsyncEntry> entries {
        { "openAudioFile", openAudioFile },
        { "saveMidi", saveMidi },
    };
    return entries;
}

// A linear scan of the synchronous table; an unknown name or an asynchronous one gives nullptr.
Body find (const juce::String& name)
{
    for (const auto& entry : table())
        if (name == entry.name)
            return entry.body;

    return nullptr;
}

namespace
{
/** Registers one function behind the caller check; however its body ends, the page hears once. */
juce::WebBrowserComponent::Options withCheckedFunction (juce::WebBrowserComponent::Options options,
                                                        const juce::String& name,
                                                        std::function<void (const Context&, const Arguments&, Completion)> body,
                                                        Context context,
                                                        std::function<juce::String()> callerAddress,
                                                        juce::String clientAddress)
{
    return options.withNativeFunction (
        name,
        [body = std::move (body), context, callerAddress, clientAddress] (const Arguments& args,
                                                                           juce::WebBrowserComponent::NativeFunctionCompletion complete)
        {
            // callerAddress is asked on every call, so a page that navigated elsewhere after
            // registration is refused, and no arguments are read first.
            if (! isAllowedCaller (callerAddress(), clientAddress))
            {
                complete ("error_forbidden_origin");
                return;
            }

            // The flag is shared by every copy of once, so a dialog that completes twice, or a
            // body that completes and then throws, still answers the page only once.
            auto answered = std::make_shared<bool> (false);
            Completion once = [complete, answered] (juce::String result)
            {
                if (! std::exchange (*answered, true))
                    complete (result);
            };

            try
            {
                body (context, args, once);
            }
            catch (...)
            {
                once ({}); // out of memory on a huge argument or take: the empty text
            }
        });
}
} // namespace

juce::WebBrowserComponent::Options addTo (juce::WebBrowserComponent::Options options,
                                          Context context,
                                          std::function<juce::String()> callerAddress,
                                          juce::String clientAddress)
{
    // Each synchronous body is wrapped so that its return value completes the call at once, giving
    // both kinds one shape for withCheckedFunction.
    for (const auto& entry : table())
        options = withCheckedFunction (options, entry.name,
                                       [body = entry.body] (const Context& c, const Arguments& args, Completion complete)
                                       { complete (body (c, args)); },
                                       context, callerAddress, clientAddress);

    // The asynchronous functions are registered after all synchronous ones, with their bodies
    // passed on unchanged.
    for (const auto& entry : asyncTable())
        options = withCheckedFunction (options, entry.name, entry.body, context, callerAddress, clientAddress);

    return options;
}
} // namespace NativeFunctions
