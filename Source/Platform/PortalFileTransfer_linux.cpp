/*
 * Runs every portal exchange on one worker thread: offer() queues a file with a fresh Offer and
 * returns at once, the worker takes jobs in order, connects to the bus on demand, starts a
 * transfer, adds the file by descriptor, and settles the Offer with the key or the empty text. The
 * job queue is shared under a lock, and the wake event tells the worker there is work. The worker
 * alone uses the connection and remembers the last unclaimed key, so it can stop that transfer
 * before starting the next. Destroying the worker cancels any call in flight, and every job still
 * queued is settled as failed.
 */
#include "PortalFileTransfer.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <utility>

namespace
{
constexpr const char* portalService = "org.freedesktop.portal.Documents";
constexpr const char* portalObject = "/org/freedesktop/portal/documents";
constexpr const char* portalInterface = "org.freedesktop.portal.FileTransfer";

// Long enough for the bus to start the portal on its first use; a call in
// flight is cancelled at once when the application quits.
constexpr int callTimeoutMs = 3000;

/** An empty options dictionary, or the transfer's: read-only, ended by its first retrieval. */
GVariant* transferOptions (bool forStart)
{
    // The builder yields a floating reference, which the "@a{sv}" in the caller's g_variant_new
    // consumes, so no unref is needed here.
    GVariantBuilder options;
    g_variant_builder_init (&options, G_VARIANT_TYPE_VARDICT);

    if (forStart)
    {
        g_variant_builder_add (&options, "{sv}", "writable", g_variant_new_boolean (FALSE));
        g_variant_builder_add (&options, "{sv}", "autostop", g_variant_new_boolean (TRUE));
    }

    return g_variant_builder_end (&options);
}
} // namespace

class PortalFileTransfer::Worker final : private juce::Thread
{
public:
    explicit Worker (const juce::String& busAddress)
        : juce::Thread ("Portal file transfer"), address (busAddress), cancellable (g_cancellable_new())
    {
        startThread();
    }

    ~Worker() override
    {
        signalThreadShouldExit();
        // Cancelling before stopThread makes a synchronous call in flight return at once, instead
        // of running out its 3000 ms timeout against the 4000 ms that stopThread allows.
        g_cancellable_cancel (cancellable);
        wake.signal();
        stopThread (callTimeoutMs + 1000);

        // Jobs the thread never reached are settled as failed, so no holder of their Offer keeps
        // polling isSettled() forever.
        for (auto& job : jobs)
            settle (*job.offer, {});

        if (connection != nullptr)
            g_object_unref (connection);

        g_object_unref (cancellable);
    }

    void add (const juce::File& file, std::shared_ptr<Offer> offer)
    {
        {
            const juce::ScopedLock held (lock);
            jobs.push_back ({ file, std::move (offer) });
        }

        wake.signal();
    }

private:
    struct Job
    {
        juce::File file;
        std::shared_ptr<Offer> offer;
    };

    const juce::String address;
    GCancellable* const cancellable;
    GDBusConnection* connection = nullptr; // the worker's own; only it touches it
    juce::String unclaimedKey;

    juce::CriticalSection lock;
    std::deque<Job> jobs;
    juce::WaitableEvent wake;

    void run() override
    {
        while (! threadShouldExit())
        {
            // A default Job has a null offer, which marks the queue as found empty.
            Job job;

            {
                const juce::ScopedLock held (lock);

                if (! jobs.empty())
                {
                    job = std::move (jobs.front());
                    jobs.pop_front();
                }
            }

            // If add() signals between the empty check and this wait, the event stays signalled,
            // so the wait returns and the new job is not missed.
            if (job.offer == nullptr)
                wake.wait (-1);
            else
                settle (*job.offer, transfer (job.file));
        }
    }

    bool connect()
    {
        // A connection the bus has closed is dropped and opened afresh, so one lost bus does not
        // fail every later offer.
        if (connection != nullptr && ! g_dbus_connection_is_closed (connection))
            return true;

        if (connection != nullptr)
            g_object_unref (std::exchange (connection, nullptr));

        if (address.isEmpty())
            return false;

        // MESSAGE_BUS_CONNECTION makes GIO send Hello and get a unique name, without which the bus
        // would not route calls to the portal.
        const auto flags = (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                   | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync (address.toRawUTF8(), flags, nullptr, cancellable, &error);
        g_clear_error (&error);
        return connection != nullptr;
    }

    /** The key of a new transfer holding file, or the empty text. */
    juce::String transfer (const juce::File& file)
    {
        if (! connect())
            return {};

        // One transfer at a time: the last drag's, if its drop never took it, ends here.
        if (unclaimedKey.isNotEmpty())
            g_dbus_connection_call (connection, portalService, portalObject, portalInterface, "StopTransfer",
                                    g_variant_new ("(s)", std::exchange (unclaimedKey, {}).toRawUTF8()),
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);

        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_sync (connection, portalService, portalObject, portalInterface, "StartTransfer",
                                                   g_variant_new ("(@a{sv})", transferOptions (true)), G_VARIANT_TYPE ("(s)"),
                                                   G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable, &error);

        if (reply == nullptr)
        {
            g_clear_error (&error);
            return {};
        }

        const gchar* started = nullptr;
        // "&s" borrows the text from the reply, so it is copied into key before the reply is
        // unreferenced.
        g_variant_get (reply, "(&s)", &started);
        const auto key = juce::String::fromUTF8 (started);
        g_variant_unref (reply);

        // A transfer that was started but holds no file is stopped, so every failed offer ends
        // without a live key.
        if (! addFile (key, file))
        {
            g_dbus_connection_call (connection, portalService, portalObject, portalInterface, "StopTransfer",
                                    g_variant_new ("(s)", key.toRawUTF8()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                    -1, nullptr, nullptr, nullptr);
            return {};
        }

        // Remembered so that the next transfer() stops it if no drop has retrieved it.
        unclaimedKey = key;
        return key;
    }

    bool addFile (const juce::String& key, const juce::File& file)
    {
        // The portal takes a path descriptor that names the file itself; the
        // file is ours, written whole into our own 0700 folder.
        const int fd = open (file.getFullPathName().toRawUTF8(), O_PATH | O_CLOEXEC);
        struct stat info {};

        // Only a regular file is offered: a missing path, a directory or a device yields false,
        // and any descriptor opened is closed.
        if (fd < 0 || fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            if (fd >= 0)
                close (fd);

            return false;
        }

        auto* fds = g_unix_fd_list_new_from_array (&fd, 1); // owns fd from here on

        GVariantBuilder handles;
        g_variant_builder_init (&handles, G_VARIANT_TYPE ("ah"));
        // Handle 0 is the index of the one descriptor in fds, not a descriptor number.
        g_variant_builder_add (&handles, "h", 0);

        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_with_unix_fd_list_sync (
            connection, portalService, portalObject, portalInterface, "AddFiles",
            g_variant_new ("(sah@a{sv})", key.toRawUTF8(), &handles, transferOptions (false)), G_VARIANT_TYPE ("()"),
            G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, fds, nullptr, cancellable, &error);

        g_object_unref (fds);
        g_clear_error (&error);

        if (reply == nullptr)
            return false;

        g_variant_unref (reply);
        return true;
    }
};

PortalFileTransfer::PortalFileTransfer (const juce::String& busAddress)
    : worker (std::make_unique<Worker> (busAddress))
{
}

PortalFileTransfer::~PortalFileTransfer() = default;

std::shared_ptr<const PortalFileTransfer::Offer> PortalFileTransfer::offer (const juce::File& file)
{
    auto made = std::make_shared<Offer>();
    worker->add (file, made);
    return made;
}

void PortalFileTransfer::settle (Offer& offer, const juce::String& key)
{
    // The key is written before the release store, and readers load with acquire, so a reader that
    // sees ready also sees readyKey.
    offer.readyKey = key;
    offer.state.store (key.isEmpty() ? Offer::failed : Offer::ready, std::memory_order_release);
}

juce::String PortalFileTransfer::sessionBusAddress()
{
    // A variable that is set but empty is treated as unset, and the lookup falls through to the
    // runtime folder.
    if (const auto* announced = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); announced != nullptr && *announced != 0)
    {
        // GIO would start a bus of its own (dbus-launch) for this one.
        const auto address = juce::String::fromUTF8 (announced);
        return address.contains ("autolaunch:") ? juce::String() : address;
    }

    const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");

    // Only an absolute runtime folder is used; a relative one would depend on the working
    // directory.
    if (runtime == nullptr || runtime[0] != '/')
        return {};

    const auto socket = juce::String::fromUTF8 (runtime) + "/bus";
    struct stat info {};

    if (stat (socket.toRawUTF8(), &info) != 0 || ! S_ISSOCK (info.st_mode))
        return {};

    // The path is escaped for D-Bus address syntax, since characters such as ',' or ';' would
    // otherwise end the path value.
    auto* escaped = g_dbus_address_escape_value (socket.toRawUTF8());
    const auto address = "unix:path=" + juce::String::fromUTF8 (escaped);
    g_free (escaped);
    return address;
}
