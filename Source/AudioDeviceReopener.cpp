#include "AudioDeviceReopener.h"

AudioDeviceReopener::AudioDeviceReopener (juce::AudioDeviceManager& deviceManager)
    : manager (deviceManager)
{
    manager.addChangeListener (this);

    if (isRunning())
        remember();
}

AudioDeviceReopener::~AudioDeviceReopener()
{
    manager.removeChangeListener (this);
}

// The manager sends a change message for every device start and stop, ours
// included, always on the message thread.
void AudioDeviceReopener::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (isTimerRunning())
        return;

    if (isRunning())
    {
        remember();
        return;
    }

    if (! wasLost())
        return;

    choiceAtLoss = usersChoice();
    retryMs = firstRetryMs;
    startTimer (retryMs);
}

void AudioDeviceReopener::timerCallback()
{
    // The user may have opened a device in the settings dialog meanwhile.
    if (isRunning())
    {
        stopTimer();
        remember();
        return;
    }

    // Or chosen none, or one that did not open: that choice stands.
    if (usersChoice() != choiceAtLoss)
    {
        stopTimer();
        wanted.reset();
        return;
    }

    // The lost device goes at the first try rather than when its loss is
    // heard of: JACK tells of a server that quit from a thread of its own,
    // which may still be finishing with the device then. Closing it tells
    // the page there is no input, and lets go of what it still holds.
    if (manager.getCurrentAudioDevice() != nullptr)
        manager.closeAudioDevice();

    if (reopen())
    {
        stopTimer();
        remember();
        return;
    }

    retryMs = juce::jmin (retryMs * 2, longestRetryMs);
    startTimer (retryMs);
}

bool AudioDeviceReopener::isRunning() const
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

// A device the manager still has, set up as it was when it ran, that no longer
// runs: the manager neither stopped it (it deletes or restarts what it stops)
// nor was it given other channels (a device left without channels is not opened).
bool AudioDeviceReopener::wasLost() const
{
    auto* device = manager.getCurrentAudioDevice();

    if (device == nullptr || ! wanted.has_value() || device->getTypeName() != wantedType)
        return false;

    const auto setup = manager.getAudioDeviceSetup();
    return setup.inputDeviceName == wanted->inputDeviceName
        && setup.outputDeviceName == wanted->outputDeviceName
        && setup.inputChannels == wanted->inputChannels
        && setup.outputChannels == wanted->outputChannels;
}

juce::String AudioDeviceReopener::usersChoice() const
{
    const auto chosen = manager.createStateXml();
    return chosen != nullptr ? chosen->toString() : juce::String();
}

void AudioDeviceReopener::remember()
{
    wantedType = manager.getCurrentAudioDevice()->getTypeName();
    wanted = manager.getAudioDeviceSetup();
}

bool AudioDeviceReopener::reopen()
{
    if (! wanted.has_value())
        return false;

    juce::AudioIODeviceType* type = nullptr;

    for (auto* candidate : manager.getAvailableDeviceTypes())
        if (candidate->getTypeName() == wantedType)
            type = candidate;

    if (type == nullptr)
        return false;

    // JACK lists the clients of the server running now; a device that is not
    // listed is not back yet, and asking for it would only fail.
    type->scanForDevices();

    for (const auto& [name, isInput] : { std::pair { wanted->inputDeviceName, true },
                                         std::pair { wanted->outputDeviceName, false } })
        if (name.isNotEmpty() && ! type->getDeviceNames (isInput).contains (name))
            return false;

    // Not the user's choice: the settings file keeps what the user chose.
    const auto error = manager.setAudioDeviceSetup (*wanted, false);
    return error.isEmpty() && isRunning();
}
