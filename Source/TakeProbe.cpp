/*
 * Records a processor for its whole life and writes its export to a file when it is deleted, but
 * only when the environment names an absolute folder.
 */
#include "TakeProbe.h"
#include "RecordingExport.h"

#include <atomic>
#include <unistd.h>

TakeProbe::TakeProbe (WebViewPluginAudioProcessor& processorToWatch)
    : processor (processorToWatch)
{
   #if QTP_TAKE_PROBE
    const auto folder = juce::SystemStats::getEnvironmentVariable ("QTP_TAKE_PROBE_DIR", {});

    if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
        return;

    static std::atomic<int> made { 0 };
    // Counts probes across the process, so the third probe in process 812 writes
    // take-812-0003.json.
    const auto serial = ++made;
    file = juce::File (folder).getChildFile (juce::String::formatted ("take-%d-%04d.json", (int) getpid(), serial));
    processor.emptyTake (true);
   #endif
}

TakeProbe::~TakeProbe()
{
    if (file == juce::File())
        return;

    // A processor that never ran, as a host's probing instances, leaves no file.
    if (const auto text = exportRecordingAsJson (processor); text.isNotEmpty())
        file.replaceWithText (text);
}
