/*
 * Test helper that reverses an export: it parses the JSON text, checks that it claims FLAC,
 * decodes the Base64 data and reads it back as float samples, reporting the file's sample rate and
 * bit depth through the two out-parameters.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

/** Decodes an export text back to samples. */
inline juce::AudioBuffer<float> decode (const juce::String& exportText, double& sampleRate, int& bitsPerSample)
{
    const auto json = juce::JSON::parse (exportText);
    EXPECT_EQ (json["mimeType"].toString(), "audio/flac");

    juce::MemoryOutputStream flacBytes;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (flacBytes, json["data"].toString()));

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (
        flac.createReaderFor (new juce::MemoryInputStream (flacBytes.getMemoryBlock(), true), true));
    EXPECT_NE (reader, nullptr);
    /* On failure an empty buffer comes back and both out-parameters are left unchanged. */
    if (reader == nullptr)
        return {};

    sampleRate = reader->sampleRate;
    bitsPerSample = (int) reader->bitsPerSample;
    juce::AudioBuffer<float> samples ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true);
    return samples;
}
