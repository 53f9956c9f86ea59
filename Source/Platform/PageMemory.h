#pragma once

#include <cstddef>

/** Address space reserved up front and backed by memory only where it is used.
    Every range below starts on a page boundary. */
namespace PageMemory
{
/** The size of a page, in bytes. */
std::size_t pageSize() noexcept;

/** The memory that could ever back a reservation: physical memory plus swap. */
std::size_t backingLimit() noexcept;

/** Reserves bytes of private address space that read as zero and are backed by
    nothing until written or populated; nullptr when it cannot be had. */
void* reserve (std::size_t bytes) noexcept;

/** Returns a whole reservation to the system. */
void unreserve (void* address, std::size_t bytes) noexcept;

/** Backs the pages of a range, writable, without changing what they hold, so
    that writes there take no page fault. Best effort: under memory pressure
    some pages may stay unbacked. */
void populate (void* address, std::size_t bytes) noexcept;

/** Gives the pages of a range back to the system; they read as zero afterwards. */
void discard (void* address, std::size_t bytes) noexcept;
} // namespace PageMemory
