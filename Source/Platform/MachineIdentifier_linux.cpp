// The machine ID in /etc/machine-id is confidential (machine-id(5)): the page
// gets libsystemd's application-specific ID derived from it instead, an
// HMAC-SHA256 of this application's key under the machine ID, which does not
// reveal the machine ID and differs from every other application's.
#include "MachineIdentifier.h"

#include <systemd/sd-id128.h>

namespace
{
// A fixed, random key of this application (changing it changes every
// identifier the page has stored).
constexpr sd_id128_t applicationKey = SD_ID128_MAKE (5e, 1b, 93, 0c, 7a, 44, 4f, d2, 8b, 61, 2e, c9, 05, a7, 3d, f0);
} // namespace

juce::String readMachineIdentifier()
{
    sd_id128_t id;

    if (sd_id128_get_machine_app_specific (applicationKey, &id) < 0)
        return {};

    return juce::String::toHexString (id.bytes, sizeof (id.bytes), 0).toUpperCase();
}
