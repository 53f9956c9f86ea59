#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <optional>

/** Keeps the standalone application's audio device when it comes and goes.

    A device that stops by itself while the device manager still has it (its
    sound server quit or restarted, its interface was unplugged) is closed,
    and the same device (type, device names, channels, rate, block size) is
    opened again once it is back: tried a quarter of a second after the
    loss, then on a message-thread timer whose interval doubles up to two
    seconds, so that waiting costs next to nothing. The recorder's device-restart rules then apply as for any
    restart. A device the user changes or closes is left alone, and the
    reopening never becomes the user's chosen device (the settings file keeps
    whatever the user chose). */
class AudioDeviceReopener final : private juce::ChangeListener,
                                  private juce::Timer
{
public:
    explicit AudioDeviceReopener (juce::AudioDeviceManager&);
    ~AudioDeviceReopener() override;

    static constexpr int firstRetryMs = 250;
    static constexpr int longestRetryMs = 2000;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    bool isRunning() const;
    bool wasLost() const;
    juce::String usersChoice() const;
    void remember();
    bool reopen();

    juce::AudioDeviceManager& manager;

    // The device last seen running, as the manager set it up.
    juce::String wantedType;
    std::optional<juce::AudioDeviceManager::AudioDeviceSetup> wanted;
    int retryMs = firstRetryMs;

    // The user's choice of device when the device was lost: a choice made
    // since (in the settings dialog) ends the reopening.
    juce::String choiceAtLoss;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioDeviceReopener)
};
