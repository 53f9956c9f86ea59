// The machine ID in /etc/machine-id is confidential (machine-id(5)): the page
// gets it hashed with this application's own key instead, the way libsystemd's
// sd_id128_get_machine_app_specific() derives an application-specific ID.
#include "MachineIdentifier.h"

#include <juce_cryptography/juce_cryptography.h>

namespace
{
// A fixed, random key of this application (any 128-bit value works; changing
// it changes every identifier the page has stored).
constexpr unsigned char applicationKey[16] = { 0x5e, 0x1b, 0x93, 0x0c, 0x7a, 0x44, 0x4f, 0xd2,
                                               0x8b, 0x61, 0x2e, 0xc9, 0x05, 0xa7, 0x3d, 0xf0 };

bool parseMachineId (const juce::String& text, unsigned char (&id)[16])
{
    const auto hex = text.trim();

    if (hex.length() != 32 || ! hex.containsOnly ("0123456789abcdefABCDEF"))
        return false;

    for (int i = 0; i < 16; ++i)
        id[i] = (unsigned char) hex.substring (i * 2, i * 2 + 2).getHexValue32();

    return true;
}

juce::MemoryBlock hmacSha256 (const unsigned char* key, size_t keySize, const unsigned char* message, size_t messageSize)
{
    constexpr size_t blockSize = 64;
    unsigned char inner[blockSize] {}, outer[blockSize] {};

    for (size_t i = 0; i < blockSize; ++i)
    {
        const auto k = i < keySize ? key[i] : (unsigned char) 0;
        inner[i] = (unsigned char) (k ^ 0x36);
        outer[i] = (unsigned char) (k ^ 0x5c);
    }

    juce::MemoryBlock innerInput (inner, blockSize);
    innerInput.append (message, messageSize);
    const auto innerHash = juce::SHA256 (innerInput).getRawData();

    juce::MemoryBlock outerInput (outer, blockSize);
    outerInput.append (innerHash.getData(), innerHash.getSize());
    return juce::SHA256 (outerInput).getRawData();
}
} // namespace

juce::String readMachineIdentifier()
{
    unsigned char machineId[16];

    if (! parseMachineId (juce::File ("/etc/machine-id").loadFileAsString(), machineId)
        && ! parseMachineId (juce::File ("/var/lib/dbus/machine-id").loadFileAsString(), machineId))
        return {};

    // HMAC-SHA256 keyed with the machine ID over the application key, first
    // 16 bytes, marked as a version 4 UUID: sd_id128_get_machine_app_specific().
    auto hash = hmacSha256 (machineId, sizeof (machineId), applicationKey, sizeof (applicationKey));
    auto* digest = static_cast<unsigned char*> (hash.getData());

    digest[6] = (unsigned char) ((digest[6] & 0x0f) | 0x40);
    digest[8] = (unsigned char) ((digest[8] & 0x3f) | 0x80);

    return juce::String::toHexString (digest, 16, 0).toUpperCase();
}
