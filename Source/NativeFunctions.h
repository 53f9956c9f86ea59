#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "WebViewPluginAudioProcessor.h"

class FileDialogs;
class UserAudioFiles;

namespace NativeFunctions
{
using Arguments = juce::Array<juce::var>;

/** What the native functions act on. */
struct Context
{
    WebViewPluginAudioProcessor& recorder;
    /** Starts dragging a file out of the window during the user's gesture; false when none could start. */
    std::function<bool (const juce::File&)> startFileDrag;
    /** The audio files the user opened or dropped, and the dialogs that open and save files; null where there are none. */
    UserAudioFiles* audioFiles = nullptr;
    FileDialogs* fileDialogs = nullptr;
};

/** What a native function does, given its context and the page's arguments;
    the answer is always a text. */
using Body = juce::String (*) (const Context&, const Arguments&);

struct Entry
{
    const char* name;
    Body body;
};

/** Every native function, in registration order. */
const std::vector<Entry>& table();

/** Answers a native function's call; called exactly once per call. */
using Completion = std::function<void (juce::String)>;

/** A native function that answers later, once the user closed a dialog. */
using AsyncBody = void (*) (const Context&, const Arguments&, Completion);

struct AsyncEntry
{
    const char* name;
    AsyncBody body;
};

/** The native functions that answer later, registered after the others. */
const std::vector<AsyncEntry>& asyncTable();

/** The body registered under name, or nullptr. */
Body find (const juce::String& name);

/** Adds every native function to the web view's options. Each call acts only
    for a page of an allowed origin (see CallerOrigin.h), answers exactly once
    and never lets an exception reach the web view. */
juce::WebBrowserComponent::Options addTo (juce::WebBrowserComponent::Options options,
                                          Context context,
                                          std::function<juce::String()> callerAddress,
                                          juce::String clientAddress);

/** Argument i as text, or the empty text when the page passed fewer. */
juce::String argumentText (const Arguments& arguments, int index);
} // namespace NativeFunctions
