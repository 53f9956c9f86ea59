// The standalone application: JUCE's own standalone filter app with the
// settings file options of this product (the per-user file sits where JUCE
// puts it for an empty folder name: ~/.<application name>/ on Linux).
// SIGTERM, SIGHUP and SIGINT quit it as the window's close button does.
// A device that goes away by itself is opened again when it is back.
#include "AudioDeviceReopener.h"
#include "Platform/QuitSignals.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// Runs the plugin in a StandaloneFilterWindow or, with no display, as a bare
// StandalonePluginHolder; initialise sets exactly one of mainWindow and pluginHolder.
class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = {};
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        // Changes reach the file 3000 ms after they are made, so shutdown calls saveIfNeeded to
        // write out anything still waiting.
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = nullptr;
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    // Several copies may run at once, so a second start needs no handling.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // Created before any window or holder, once the message loop exists, so a signal during
        // setup is already turned into a quit request.
        quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

        // With no display, the holder runs without a window; the reopener still watches its device
        // manager.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            pluginHolder = createPluginHolder();
            deviceReopener = std::make_unique<AudioDeviceReopener> (pluginHolder->deviceManager);
            return;
        }

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            createPluginHolder());
        deviceReopener = std::make_unique<AudioDeviceReopener> (mainWindow->getDeviceManager());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The reopener goes before the holder whose device manager it watches; quitSignals goes
        // last, so its handlers stay in place through the rest of the teardown.
        deviceReopener = nullptr;
        pluginHolder = nullptr;
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
        quitSignals = nullptr;
    }

    // The state is saved at the start of every attempt, before modal components are dismissed, so
    // a signal-driven quit keeps it even if quitting later stalls.
    void systemRequestedQuit() override
    {
        if (pluginHolder != nullptr)
            pluginHolder->savePluginState();

        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // When modal components were open, this tries again after 100 ms instead of quitting under
        // them; each retry saves the state again.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                // The instance is looked up again, since the application may be gone by the time
                // the timer fires.
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        return std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(),
                                                               false,
                                                               juce::String(),
                                                               nullptr,
                                                               juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                               false);
    }

    std::unique_ptr<QuitSignals> quitSignals;
    // The holder receives a pointer to these user settings, so appProperties must outlive it;
    // shutdown frees the holder and the window before saving.
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    // Last: it watches the device manager of the holder above.
    std::unique_ptr<AudioDeviceReopener> deviceReopener;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
// Returns a new application object for JUCE's startup code to own.
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
