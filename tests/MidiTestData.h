#pragma once

#include <juce_core/juce_core.h>

/** The smallest MIDI file a check accepts, as base64: "MThd" 0 0 0 6 0 1 0 1 0 0x60. */
inline const juce::String midiHeaderBase64 = "TVRoZAAAAAYAAQABAGA=";

/** Bytes as hex, so that empty blocks compare without JUCE's memcmp on a null pointer. */
inline juce::String hex (const juce::MemoryBlock& block) { return juce::String::toHexString (block.getData(), (int) block.getSize()); }

/** The bytes a base64 text stands for. */
inline juce::MemoryBlock bytesOf (const juce::String& base64)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    juce::Base64::convertFromBase64 (out, base64);
    return block;
}
