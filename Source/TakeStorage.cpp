#include "TakeStorage.h"

#include "Platform/PageMemory.h"

#include <algorithm>
#include <new>

TakeStorage::TakeStorage (int numChannels, int numFrames)
    : frames (std::max (0, numFrames))
{
    const auto page = PageMemory::pageSize();
    const auto bytes = std::max ((std::size_t) frames, (std::size_t) 1) * sizeof (float);
    channelBytes = (bytes + page - 1) / page * page;
    totalBytes = channelBytes * (std::size_t) std::max (0, numChannels);

    // Reserving never fails for lack of memory, so refuse here what no machine
    // like this one could hold, as an allocation of the whole take would.
    if (totalBytes > PageMemory::backingLimit())
        throw std::bad_alloc();

    channels.reserve ((std::size_t) std::max (0, numChannels)); // before the reservation, which nothing would undo

    if (totalBytes > 0 && (base = PageMemory::reserve (totalBytes)) == nullptr)
        throw std::bad_alloc();

    for (int c = 0; c < numChannels; ++c)
        channels.push_back (reinterpret_cast<float*> (static_cast<char*> (base) + (std::size_t) c * channelBytes));
}

TakeStorage::~TakeStorage()
{
    PageMemory::unreserve (base, totalBytes);
}

void TakeStorage::populateUpTo (int endFrame) noexcept
{
    const auto end = std::min (endFrame, frames);

    if (end <= populated)
        return;

    // From the page that holds the first frame not yet backed.
    const auto page = PageMemory::pageSize();
    const auto from = (std::size_t) populated * sizeof (float) / page * page;
    const auto to = (std::size_t) end * sizeof (float);

    for (auto* channel : channels)
        PageMemory::populate (reinterpret_cast<char*> (channel) + from, to - from);

    populated = end;
}

void TakeStorage::release() noexcept
{
    PageMemory::discard (base, totalBytes);
    populated = 0;
}
