/*
 * Tests that an AudioDeviceReopener attached to a juce::AudioDeviceManager closes the user's
 * chosen input device when it goes away, opens that same device again when it comes back, and
 * otherwise leaves the user's own choices alone. A Server struct is the state shared by FakeType,
 * every FakeDevice and the test: FakeType lists the device only while the server is present and
 * counts scans, and FakeDevice counts open attempts and fails them while the server is absent. Rig
 * builds a manager holding only that type, with the fake device chosen. Each case runs inside
 * EXPECT_EXIT, where runSteps performs timed actions and checks on the message loop and then exits
 * with the number of failed checks, so exit code 0 means every check passed.
 */
#include "AudioDeviceReopener.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

// The reopener against a device type of the test's own, whose one device can
// go away and come back as a server's does. Each case runs the message loop
// once, in a fresh process of its own (a death test): JUCE's loop cannot be
// run again once stopped.

namespace
{
// Used both as the device's name and as the one input name FakeType lists and creates;
// createDevice returns null for any other name.
constexpr auto deviceName = "Interface";

// Shared by reference, so a test can change present directly. present decides both whether the
// device is listed and whether open succeeds; scans counts scanForDevices calls; opens counts
// every open attempt, failed ones included.
struct Server
{
    bool present = true;
    int scans = 0;
    int opens = 0;
};

// An input-only device with one sample rate (48000) and one buffer size (512), whose open fails
// with an error text while its Server is absent.
class FakeDevice final : public juce::AudioIODevice
{
public:
    explicit FakeDevice (Server& s) : AudioIODevice (deviceName, "Fake"), server (s) {}
    // Closing here also stops it, so a callback still attached is told audioDeviceStopped before
    // the device goes.
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return { "1", "2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }

    // The counter goes up before the presence test, so an attempt made while the server is away
    // still shows in server.opens. On success the requested inputs are stored, and
    // getActiveInputChannels reports them back for the two-channel check.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger&, double, int) override
    {
        ++server.opens;
        if (! server.present)
            return "no server";
        activeInputs = inputs;
        opened = true;
        return {};
    }

    // Stops first, so the callback hears audioDeviceStopped while the device still reports itself
    // open.
    void close() override { stop(); opened = false; }
    bool isOpen() override { return opened; }

    // The callback is prepared before it is stored, and isPlaying only turns true once it is
    // stored; passing null leaves the device not playing.
    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback != nullptr)
            newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
    }

    void stop() override
    {
        // The callback is cleared before it is notified, so a later stop, such as close after
        // lose, notifies nobody a second time.
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    // Playing means nothing more than having a callback.
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // As a device whose server quit: it stops by itself and tells its callback.
    void lose()
    {
        // The server is marked absent before the callback is told, so any scan or open made in
        // response to audioDeviceStopped already finds the device unlisted and failing to open.
        // The device itself stays open until someone closes it.
        server.present = false;
        stop();
    }

private:
    Server& server;
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeInputs;
    bool opened = false;
};

class FakeType final : public juce::AudioIODeviceType
{
public:
    explicit FakeType (Server& s) : AudioIODeviceType ("Fake"), server (s) {}

    // Only counts: getDeviceNames reads server.present live, so the list changes without a scan.
    void scanForDevices() override { ++server.scans; }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        // The device is listed only as an input and only while the server is present; the output
        // list is always empty.
        return wantInputNames && server.present ? juce::StringArray { deviceName } : juce::StringArray();
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Any non-null device asked for as an input is at index 0.
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr && asInput ? 0 : -1;
    }
    // With separate inputs and outputs, the manager takes the input and output names apart, and
    // the setup below names only an input.
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String& inputName) override
    {
        // The output name is ignored, and a new FakeDevice is made even while the server is away;
        // it is open that fails in that case.
        return inputName == deviceName ? new FakeDevice (server) : nullptr;
    }

private:
    Server& server;
};

// A manager with only the fake type, its device chosen by the user.
struct Rig
{
    Rig()
    {
        // The manager gets only this one type, so any device it opens is a FakeDevice.
        manager.addAudioDeviceType (std::make_unique<FakeType> (server));
        // The same XML form the manager saves: the Fake type, the input chosen by name, and no
        // output.
        juce::XmlElement chosen ("DEVICESETUP");
        chosen.setAttribute ("deviceType", "Fake");
        chosen.setAttribute ("audioInputDeviceName", deviceName);
        chosen.setAttribute ("audioOutputDeviceName", "");
        // Asks for 2 inputs and 0 outputs. Passing false means a failure leaves no device instead
        // of a default one.
        manager.initialise (2, 0, &chosen, false);
        // The saved state right after the user's choice; the first test compares it with the state
        // after a reopen to show the user's choice is what gets saved.
        chosenXml = manager.createStateXml()->toString();
    }

    // Null when there is no current device or when it is not a FakeDevice.
    FakeDevice* device() { return dynamic_cast<FakeDevice*> (manager.getCurrentAudioDevice()); }
    // Running needs a device that is both open and started with a callback.
    bool running() { return device() != nullptr && device()->isOpen() && device()->isPlaying(); }

    // Declared before the manager, so the server outlives the manager and the devices that hold
    // references to it.
    Server server;
    juce::AudioDeviceManager manager;
    juce::String chosenXml;
};

// Counts failed checks in the current process. The threadsafe death-test style re-runs the binary
// for each case, so every case starts from zero.
int failures = 0;

// Prints and counts instead of using gtest assertions, because the parent's EXPECT_EXIT judges
// only by exit code (its stderr pattern "" matches anything).
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "failed: %s\n", what);
        ++failures;
    }
}

// Runs the steps, each after its delay (ms) from the one before, then ends
// the process with the number of failed checks as its status.
void runSteps (std::vector<std::pair<int, std::function<void()>>> steps)
{
    // The step chain has to call itself, so it lives behind a shared pointer that the lambda and
    // each timer callback copy.
    auto next = std::make_shared<std::function<void (size_t)>>();
    *next = [next, steps] (size_t index)
    {
        // After the last step the loop is stopped, so runDispatchLoop returns and the process
        // exits.
        if (index == steps.size())
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        // Each timer is set only after the previous step has run, so the delays add up: in the
        // first case the steps fire at about 0.1, 0.6, 2.6, 5.1, 5.2, 5.7 and 6.7 s.
        juce::Timer::callAfterDelay (steps[index].first, [next, steps, index]
        {
            steps[index].second();
            (*next) (index + 1);
        });
    };
    (*next) (0);
    // Blocks here, running the timers and anything else posted to the message thread, until the
    // last step stops the loop.
    juce::MessageManager::getInstance()->runDispatchLoop();
    // std::exit ends the child with the failure count as its status without unwinding, so the Rig
    // and the reopener in the test body are never destroyed.
    std::exit (failures);
}
} // namespace

class AudioDeviceReopenerTest : public testing::Test
{
protected:
    // In threadsafe style each death test re-executes the binary to run just that case, giving
    // every case a fresh message loop.
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_F (AudioDeviceReopenerTest, ALostDeviceIsClosedAndTheSameOneOpenedWhenBackWithTheUsersChoiceKept)
{
    EXPECT_EXIT ({
        Rig rig;
        check (rig.running(), "the chosen device runs");
        AudioDeviceReopener reopener (rig.manager);
        runSteps ({
            { 100, [&] { rig.device()->lose(); } },
            { 500, [&] { check (rig.manager.getCurrentAudioDevice() == nullptr, "the lost device is closed"); } },
            { 2000, [&] { check (rig.manager.getCurrentAudioDevice() == nullptr, "nothing opens while it is away");
                          // The single open is Rig's initial one: open is never attempted while
                          // FakeType does not list the device.
                          check (rig.server.opens == 1, "no open is tried while the device is not listed");
                          rig.server.present = true; } },
            { 2500, [&] { check (rig.running(), "the device runs again within the longest interval");
                          check (rig.manager.getAudioDeviceSetup().inputDeviceName == deviceName, "the same device");
                          check (rig.manager.getAudioDeviceSetup().inputChannels.countNumberOfSetBits() == 2,
                                 "its channels");
                          // The saved state is compared as a whole text, so any change the reopen
                          // made to the saved setup would fail here.
                          check (rig.manager.createStateXml()->toString() == rig.chosenXml,
                                 "the user's choice is what the settings get"); } },
            // Lost again: reopened again.
            { 100, [&] { rig.device()->lose(); } },
            { 500, [&] { rig.server.present = true; } },
            { 1000, [&] { check (rig.running(), "a second loss is mended too"); } },
        });
    }, testing::ExitedWithCode (0), "");
}

TEST_F (AudioDeviceReopenerTest, WhileAwayTheTriesBackOffToTwoSeconds)
{
    EXPECT_EXIT ({
        Rig rig;
        AudioDeviceReopener reopener (rig.manager);
        int scansBefore = 0;
        runSteps ({
            { 100, [&] { scansBefore = rig.server.scans; rig.device()->lose(); } },
            // Tries at 0.25, 0.75, 1.75, 3.75, 5.75 and 7.75 s after the loss.
            { 8000, [&] { const auto tries = rig.server.scans - scansBefore;
                          // Each try shows up as one scan. Six are expected in the window; the
                          // range allows one either way for timer slack.
                          check (tries >= 5 && tries <= 7, "a handful of tries in 8 s, not one per frame");
                          check (rig.manager.getCurrentAudioDevice() == nullptr, "still away"); } },
        });
    }, testing::ExitedWithCode (0), "");
}

TEST_F (AudioDeviceReopenerTest, ADeviceTheUserClosesOrLeavesWithoutChannelsStaysSo)
{
    EXPECT_EXIT ({
        Rig rig;
        AudioDeviceReopener reopener (rig.manager);
        runSteps ({
            { 100, [&] { rig.manager.closeAudioDevice(); } },
            { 1500, [&] { check (rig.manager.getCurrentAudioDevice() == nullptr, "a closed device stays closed");
                          // No attempt beyond Rig's initial open.
                          check (rig.server.opens == 1, "and is not tried again");
                          // The user reopens it; this adds a second open, which is not checked.
                          rig.manager.restartLastAudioDevice(); } },
            { 300, [&] { check (rig.running(), "the user opens it again");
                         auto setup = rig.manager.getAudioDeviceSetup();
                         // With default channels off and no inputs set, the device keeps no active
                         // inputs; the test expects it to stay open but not playing, and the
                         // reopener to leave it that way.
                         setup.useDefaultInputChannels = false;
                         setup.inputChannels.clear();
                         rig.manager.setAudioDeviceSetup (setup, true); } },
            { 1500, [&] { check (rig.device() != nullptr && ! rig.device()->isPlaying(),
                                 "a device left without channels is not started behind the user's back"); } },
        });
    }, testing::ExitedWithCode (0), "");
}

TEST_F (AudioDeviceReopenerTest, NoDeviceChosenWhileTheLostOneWasAwayStands)
{
    EXPECT_EXIT ({
        Rig rig;
        AudioDeviceReopener reopener (rig.manager);
        runSteps ({
            { 100, [&] { rig.device()->lose(); } },
            { 500, [&] { juce::AudioDeviceManager::AudioDeviceSetup none;
                         rig.manager.setAudioDeviceSetup (none, true);
                         // The server returns only after the user has chosen none, so the lost
                         // device becomes available again afterwards.
                         rig.server.present = true; } },
            { 3000, [&] { check (rig.manager.getCurrentAudioDevice() == nullptr, "the user's choice of none stands");
                          // Still just Rig's initial open.
                          check (rig.server.opens == 1, "nothing was opened behind the user's back"); } },
        });
    }, testing::ExitedWithCode (0), "");
}
