// The page's machine identifier is libsystemd's application-specific ID of
// this machine. It must stay what the application has always handed out, so
// that identifiers a page has stored keep matching: systemd's documented
// derivation (sd_id128_get_machine_app_specific(3)), computed here on its own.
#include "Platform/MachineIdentifier.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock fromHex (const juce::String& hex)
{
    juce::MemoryBlock bytes;
    bytes.loadFromHexString (hex);
    return bytes;
}

// RFC 2104 with SHA-256, for keys of at most one block.
juce::MemoryBlock hmacSha256 (const juce::MemoryBlock& key, const juce::MemoryBlock& message)
{
    constexpr size_t blockSize = 64;
    juce::MemoryBlock inner (blockSize, true), outer (blockSize, true);

    for (size_t i = 0; i < blockSize; ++i)
    {
        const auto k = i < key.getSize() ? (unsigned char) key[i] : (unsigned char) 0;
        inner[i] = (char) (k ^ 0x36);
        outer[i] = (char) (k ^ 0x5c);
    }

    inner.append (message.getData(), message.getSize());
    outer.append (juce::SHA256 (inner).getRawData().getData(), 32);
    return juce::SHA256 (outer).getRawData();
}

// The application's key, as the application states it.
const auto applicationKey = fromHex ("5e1b930c7a444fd28b612ec905a73df0");

// HMAC-SHA256 keyed with the machine ID over the application's key; its first
// 16 bytes, marked as a random (version 4, RFC 4122 variant) UUID.
juce::String expectedIdentifier (const juce::String& machineIdHex)
{
    auto digest = hmacSha256 (fromHex (machineIdHex), applicationKey);
    digest[6] = (char) (((unsigned char) digest[6] & 0x0f) | 0x40);
    digest[8] = (char) (((unsigned char) digest[8] & 0x3f) | 0x80);
    return juce::String::toHexString (digest.getData(), 16, 0).toUpperCase();
}
} // namespace

TEST (MachineIdentifier, ReferenceHmacGivesTheStandardsTestVectors)
{
    struct Case { const char* keyHex; const char* message; const char* macHex; };
    const Case cases[] { // RFC 4231, test cases 1 and 2
        { "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "Hi There",
          "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "4a656665", "what do ya want for nothing?",
          "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (juce::String::toHexString (hmacSha256 (fromHex (c.keyHex), juce::MemoryBlock (c.message, strlen (c.message))).getData(), 32, 0),
                   c.macHex);
}

TEST (MachineIdentifier, IsThisMachinesApplicationSpecificId)
{
    const auto machineId = juce::File ("/etc/machine-id").loadFileAsString().trim();
    const auto id = readMachineIdentifier();

    if (machineId.length() != 32 || ! machineId.containsOnly ("0123456789abcdef")
        || machineId.containsOnly ("0"))
    {
        EXPECT_EQ (id, "") << "no machine ID here, so no identifier";
        GTEST_SKIP() << "this machine has no machine ID";
    }

    EXPECT_EQ (id, expectedIdentifier (machineId));
    EXPECT_NE (id, machineId.toUpperCase()) << "the raw machine ID must not be handed out";
    EXPECT_EQ (id, readMachineIdentifier());
}
