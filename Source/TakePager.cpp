/*
 * Runs one background thread that backs and frees take memory for its owner. retire() and wake()
 * change fields shared under the one mutex and signal the condition variable. run() releases
 * retired takes outside the lock and keeps the newest as the spare, which takeSpare() hands out
 * only at an exact size; it then backs the take that look() names and sleeps.
 */
#include "TakePager.h"

#include <chrono>

TakePager::TakePager (std::function<Target()> lookFunction)
    : look (std::move (lookFunction)),
      thread ([this] { run(); })
{
}

TakePager::~TakePager()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quitting = true;
    }

    changed.notify_one();
    thread.join();
}

void TakePager::wake()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        woken = true;
    }

    changed.notify_one();
}

void TakePager::retire (std::shared_ptr<TakeStorage> take)
{
    if (take == nullptr)
        return;

    {
        const std::lock_guard<std::mutex> lock (mutex);
        retired.push_back (std::move (take));
    }

    changed.notify_one();
}

std::shared_ptr<TakeStorage> TakePager::takeSpare (int channels, int frames)
{
    const std::lock_guard<std::mutex> lock (mutex);

    // A size mismatch keeps the spare where it is: a stereo spare asked for by a mono take stays
    // for a later stereo one.
    if (spare == nullptr || spare->getNumChannels() != channels || spare->getNumFrames() != frames)
        return nullptr;

    return std::move (spare);
}

void TakePager::run()
{
    for (;;)
    {
        std::vector<std::shared_ptr<TakeStorage>> toRelease;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (quitting)
                return;

            std::swap (toRelease, retired);
        }

        // Outside the mutex: giving back a full take takes milliseconds. The
        // newest becomes the spare; older ones, and an older spare, are unmapped.
        if (! toRelease.empty())
        {
            // The newest is released and kept; the older ones are dropped with toRelease, and the
            // spare it displaces is dropped when this block ends, after the lock is let go.
            auto newest = std::move (toRelease.back());
            toRelease.clear();
            newest->release();

            const std::lock_guard<std::mutex> lock (mutex);
            std::swap (spare, newest);
        }

        auto target = look();

        if (target.take != nullptr)
            target.take->populateUpTo (target.backedUpTo);

        // Dropped before waiting, so a sleeping pager holds no reference to the take.
        target.take.reset();

        std::unique_lock<std::mutex> lock (mutex);
        const auto due = [this] { return woken || quitting || ! retired.empty(); };

        if (target.moving)
            changed.wait_for (lock, std::chrono::milliseconds (lookIntervalMs), due);
        else
            changed.wait (lock, due);

        woken = false;
    }
}
