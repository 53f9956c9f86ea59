#pragma once

#include "TakeStorage.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** A thread of its own (neither the audio thread nor the message thread) that
    does the page work of the take, so that neither of those ever waits for it:
    it keeps the pages ahead of the current take's write position backed, so
    that the audio thread never takes a page fault, and it gives retired takes
    back to the system, keeping the latest as a clean spare for the next one. */
class TakePager
{
public:
    /** Where the pager should look: the current take, how far it should be
        backed, and whether a recording is moving the write position. */
    struct Target
    {
        std::shared_ptr<TakeStorage> take;
        int backedUpTo = 0;
        bool moving = false;
    };

    /** look is called on the pager's thread; it takes whatever lock its
        owner needs. */
    explicit TakePager (std::function<Target()> look);
    /** Stops the thread; the spare and any retired takes go with it. */
    ~TakePager();

    TakePager (const TakePager&) = delete;
    TakePager& operator= (const TakePager&) = delete;

    /** Looks again at once, e.g. because a recording has started. */
    void wake();

    /** Takes over a take that nothing refers to any more; its memory goes
        back to the system on the pager's thread. */
    void retire (std::shared_ptr<TakeStorage> take);

    /** The clean spare, when there is one of this size: every sample zero, no
        page backed. */
    std::shared_ptr<TakeStorage> takeSpare (int channels, int frames);

    /** How often the pager looks while a recording moves. */
    static constexpr int lookIntervalMs = 100;

private:
    void run();

    std::function<Target()> look;
    std::mutex mutex;
    std::condition_variable changed;
    bool woken = false, quitting = false;
    std::vector<std::shared_ptr<TakeStorage>> retired;
    std::shared_ptr<TakeStorage> spare;
    std::thread thread; // last: started once everything above exists
};
