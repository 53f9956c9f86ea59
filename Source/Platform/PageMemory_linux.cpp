#include "PageMemory.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>

#ifndef MADV_POPULATE_WRITE
 #define MADV_POPULATE_WRITE 23 // Linux 5.14; older C libraries lack the name
#endif

namespace PageMemory
{
std::size_t pageSize() noexcept
{
    static const auto size = (std::size_t) sysconf (_SC_PAGESIZE);
    return size;
}

std::size_t backingLimit() noexcept
{
    struct sysinfo info {};

    if (sysinfo (&info) != 0)
        return 0;

    return ((std::size_t) info.totalram + (std::size_t) info.totalswap) * info.mem_unit;
}

void* reserve (std::size_t bytes) noexcept
{
    // No commit charge for the whole capacity: only written pages count.
    auto* address = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

void unreserve (void* address, std::size_t bytes) noexcept
{
    if (address != nullptr)
        munmap (address, bytes);
}

void populate (void* address, std::size_t bytes) noexcept
{
    if (bytes == 0 || madvise (address, bytes, MADV_POPULATE_WRITE) == 0 || errno != EINVAL)
        return;

    // Kernels before 5.14: locking a private writable range faults it in for
    // writing; unlocking leaves it backed.
    if (mlock (address, bytes) == 0)
        munlock (address, bytes);
}

void discard (void* address, std::size_t bytes) noexcept
{
    if (bytes > 0)
        madvise (address, bytes, MADV_DONTNEED);
}
} // namespace PageMemory
