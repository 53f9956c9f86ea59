#include "HostTimeline.h"

#include <cmath>

namespace
{
std::optional<double> finite (const juce::Optional<double>& value)
{
    if (value.hasValue() && std::isfinite (*value))
        return *value;

    return std::nullopt;
}

/** The play head's position in our terms; values a host gets wrong (NaN, a
    tempo of 0, a time signature of 0/0) count as not given. */
TimingEvent fromPlayHead (const juce::AudioPlayHead::PositionInfo& info)
{
    TimingEvent event;
    event.playing = info.getIsPlaying();
    event.ppq = finite (info.getPpqPosition());
    event.barPpq = finite (info.getPpqPositionOfLastBarStart());

    if (const auto bpm = finite (info.getBpm()); bpm.has_value() && *bpm > 0.0)
        event.bpm = bpm;

    if (const auto signature = info.getTimeSignature();
        signature.hasValue() && signature->numerator > 0 && signature->denominator > 0)
    {
        event.numerator = signature->numerator;
        event.denominator = signature->denominator;
    }

    return event;
}

juce::var number (const std::optional<double>& value) { return value.has_value() ? juce::var (*value) : juce::var(); }
juce::var number (const std::optional<int>& value) { return value.has_value() ? juce::var (*value) : juce::var(); }
} // namespace

juce::String TakeTiming::toJson() const
{
    juce::Array<juce::var> list;

    for (const auto& event : events)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("sample", event.sample);
        item->setProperty ("playing", event.playing);
        item->setProperty ("ppq", number (event.ppq));
        item->setProperty ("barPpq", number (event.barPpq));
        item->setProperty ("bpm", number (event.bpm));
        item->setProperty ("numerator", number (event.numerator));
        item->setProperty ("denominator", number (event.denominator));
        list.add (juce::var (item));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("host", host);
    object->setProperty ("sampleRate", sampleRate);
    object->setProperty ("length", length);
    object->setProperty ("events", list);
    object->setProperty ("dropped", dropped);
    return juce::JSON::toString (juce::var (object), true);
}

void HostTimeline::blockStarts (const juce::Optional<juce::AudioPlayHead::PositionInfo>& given) noexcept
{
    if (! given.hasValue())
        return; // nothing new: the last position, carried on, still holds

    current = fromPlayHead (*given);
    anyPositionGiven = true;
}

std::optional<double> HostTimeline::predictPpq (const TimingEvent& from, juce::int64 sample, double sampleRate) noexcept
{
    if (! from.ppq.has_value())
        return std::nullopt;

    if (! from.playing || ! from.bpm.has_value() || ! (sampleRate > 0.0))
        return from.ppq;

    return *from.ppq + (double) (sample - from.sample) / sampleRate * *from.bpm / 60.0;
}

bool HostTimeline::differsFromPrediction (const TimingEvent& now, juce::int64 takeSample, double sampleRate) const noexcept
{
    const auto& last = events[(size_t) count - 1];

    if (now.playing != last.playing || now.bpm != last.bpm
        || now.numerator != last.numerator || now.denominator != last.denominator)
        return true;

    const auto predicted = predictPpq (last, takeSample, sampleRate);

    if (now.ppq.has_value() != predicted.has_value())
        return true;

    return now.ppq.has_value() && std::abs (*now.ppq - *predicted) > jumpTolerance;
}

void HostTimeline::recordBlock (juce::int64 takeSample, double sampleRate) noexcept
{
    if (! anyPositionGiven)
        return; // no play head, or a host that has said nothing yet

    hostGavePosition = true;

    // Once full, the list keeps its first events; a change that cannot be
    // kept is counted, and the ones after it are compared with the last kept.
    if (count > 0 && ! differsFromPrediction (current, takeSample, sampleRate))
        return;

    if (count == capacity)
    {
        ++dropped;
        return;
    }

    auto& event = events[(size_t) count];
    event = current;
    event.sample = takeSample;
    ++count;
}

void HostTimeline::blockEnds (int numSamples, double sampleRate) noexcept
{
    if (! current.playing || ! current.ppq.has_value() || ! current.bpm.has_value() || ! (sampleRate > 0.0))
        return;

    *current.ppq += (double) numSamples / sampleRate * *current.bpm / 60.0;

    // The bar line moves on with the position when the bar's length is known.
    if (current.barPpq.has_value() && current.numerator.has_value() && current.denominator.has_value())
    {
        const auto barLength = *current.numerator * 4.0 / *current.denominator;

        if (*current.ppq - *current.barPpq >= barLength)
            *current.barPpq += std::floor ((*current.ppq - *current.barPpq) / barLength) * barLength;
    }
}

void HostTimeline::clear() noexcept
{
    count = 0;
    dropped = 0;
    hostGavePosition = false;
}

TakeTiming HostTimeline::snapshot (double sampleRate, juce::int64 length) const
{
    TakeTiming timing;
    timing.host = hostGavePosition;
    timing.sampleRate = sampleRate;
    timing.length = length;
    timing.events.assign (events.begin(), events.begin() + count);
    timing.dropped = dropped;
    return timing;
}

void HostTimeline::restore (const TakeTiming& timing) noexcept
{
    count = juce::jmin ((int) timing.events.size(), capacity);
    std::copy (timing.events.begin(), timing.events.begin() + count, events.begin());
    dropped = timing.dropped + ((int) timing.events.size() - count);
    hostGavePosition = timing.host;
}
