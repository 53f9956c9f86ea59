// The drag's portal file transfer against a stand-in document portal on a
// private session bus (dbus-daemon, started by GLib's GTestDBus): what the
// portal is asked for, and that nothing waits when it is missing.
#include "Platform/PortalFileTransfer.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
constexpr const char* portalXml = R"(
<node>
  <interface name="org.freedesktop.portal.FileTransfer">
    <method name="StartTransfer"><arg type="a{sv}" direction="in"/><arg type="s" direction="out"/></method>
    <method name="AddFiles"><arg type="s" direction="in"/><arg type="ah" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="RetrieveFiles"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="as" direction="out"/></method>
    <method name="StopTransfer"><arg type="s" direction="in"/></method>
  </interface>
</node>)";

/** What the stand-in portal was asked. */
struct Seen
{
    std::vector<std::string> startOptions; // each StartTransfer's options as GVariant text
    // The key named in each AddFiles call, in order of arrival.
    std::vector<std::string> addedKeys;
    // Each file is identified by its device and inode, so the test can confirm the portal was
    // handed the offered file itself.
    std::vector<std::pair<dev_t, ino_t>> addedFiles;
    std::vector<int> addedFlags;           // each file descriptor's open flags
    // The key of each StopTransfer call, in order of arrival.
    std::vector<std::string> stoppedKeys;
};

/** org.freedesktop.portal.Documents with a FileTransfer that hands out keys
    "key-1", "key-2", ... and refuses AddFiles when told to; on a thread and
    main loop of its own, on the bus that GTestDBus started. */
class StandInPortal
{
public:
    // Blocks until run() has registered the object and requested the portal name, so a transfer
    // started right after finds the portal. The promise lives on this stack frame, which stays
    // valid because the constructor waits on it.
    explicit StandInPortal (const std::string& busAddress, bool refuseFiles = false) : refuse (refuseFiles)
    {
        std::promise<void> up;
        thread = std::thread ([this, busAddress, &up] { run (busAddress, up); });
        up.get_future().wait();
    }

    // loop is set before run() signals, so it is valid here. Quitting lets run() close its
    // connection and free its objects before join returns.
    ~StandInPortal()
    {
        g_main_loop_quit (loop);
        thread.join();
    }

    // Returns a copy taken under the lock, since answer() writes record on the portal thread.
    Seen seen()
    {
        const std::lock_guard<std::mutex> held (lock);
        return record;
    }

    /** Waits (bounded) until StopTransfer has been heard count times. */
    bool waitForStops (size_t count)
    {
        // Up to 200 checks 10 ms apart, about two seconds, since StopTransfer can arrive after the
        // call that causes it has returned.
        for (int i = 0; i < 200; ++i, juce::Thread::sleep (10))
            if (seen().stoppedKeys.size() >= count)
                return true;

        return false;
    }

private:
    const bool refuse;
    std::thread thread;
    GMainLoop* loop = nullptr;
    std::mutex lock;
    Seen record;
    // Counts StartTransfer calls, so keys run key-1, key-2 for each portal.
    int keys = 0;

    // A main context of its own, pushed as this thread's default, makes the connection dispatch
    // its method calls on this thread's loop and not on the test's.
    void run (const std::string& busAddress, std::promise<void>& up)
    {
        auto* context = g_main_context_new();
        g_main_context_push_thread_default (context);
        loop = g_main_loop_new (context, FALSE);

        // A message bus connection sends Hello on connect and gets a unique name, so it can then
        // own a well-known name.
        const auto flags = (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                   | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        auto* connection = g_dbus_connection_new_for_address_sync (busAddress.c_str(), flags, nullptr, nullptr, nullptr);
        auto* info = g_dbus_node_info_new_for_xml (portalXml, nullptr);
        // Static, because GDBus keeps using the vtable pointer for as long as the object stays
        // registered.
        static const GDBusInterfaceVTable vtable { &StandInPortal::call, nullptr, nullptr, {} };
        g_dbus_connection_register_object (connection, "/org/freedesktop/portal/documents", info->interfaces[0], &vtable,
                                           this, nullptr, nullptr);
        // Claims the portal's well-known name with flags 0, so calls addressed to it reach this
        // connection; the reply is only freed.
        auto* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "RequestName", g_variant_new ("(su)", "org.freedesktop.portal.Documents", 0u),
                                                   nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);

        if (reply != nullptr)
            g_variant_unref (reply);

        // Signalled only after the name request has returned.
        up.set_value();

        // Runs until the destructor quits the loop, then tears down in reverse order of setup.
        g_main_loop_run (loop);
        g_dbus_connection_close_sync (connection, nullptr, nullptr);
        g_object_unref (connection);
        g_dbus_node_info_unref (info);
        g_main_loop_unref (loop);
        g_main_context_pop_thread_default (context);
        g_main_context_unref (context);
    }

    // A static trampoline for GDBus: the registered user data is this portal.
    static void call (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        static_cast<StandInPortal*> (self)->answer (method, parameters, invocation);
    }

    void answer (const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        // Held for the whole answer, so seen() never copies a half-updated record.
        const std::lock_guard<std::mutex> held (lock);

        if (method == "StartTransfer")
        {
            // The options are recorded in printed GVariant form; the first test expects
            // "{'writable': <false>, 'autostop': <true>}".
            auto* options = g_variant_get_child_value (parameters, 0);
            auto* text = g_variant_print (options, FALSE);
            record.startOptions.push_back (text);
            g_free (text);
            g_variant_unref (options);
            const auto key = "key-" + std::to_string (++keys);
            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(s)", key.c_str()));
        }
        else if (method == "AddFiles")
        {
            const gchar* key = nullptr;
            GVariantIter* handles = nullptr;
            // "&s" borrows the key, "ah" yields an iterator over handles, and "@a{sv}" with
            // nullptr skips the options.
            g_variant_get (parameters, "(&sah@a{sv})", &key, &handles, nullptr);
            record.addedKeys.push_back (key);
            auto* fds = g_dbus_message_get_unix_fd_list (g_dbus_method_invocation_get_message (invocation));
            gint32 handle = 0;

            // Each handle is an index into the message's descriptor list; g_unix_fd_list_get
            // returns a duplicate, which is closed here.
            while (g_variant_iter_next (handles, "h", &handle))
            {
                const int fd = fds != nullptr ? g_unix_fd_list_get (fds, handle, nullptr) : -1;
                struct stat info {};

                // A file is recorded only if its descriptor exists and fstat succeeds; its open
                // flags come from F_GETFL.
                if (fd >= 0 && fstat (fd, &info) == 0)
                {
                    record.addedFiles.push_back ({ info.st_dev, info.st_ino });
                    record.addedFlags.push_back (fcntl (fd, F_GETFL));
                }

                if (fd >= 0)
                    close (fd);
            }

            g_variant_iter_free (handles);

            // Files are recorded before refusing, so a refused AddFiles still counts one added
            // file.
            if (refuse)
                g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.portal.Error.NotAllowed", "Can't export file");
            else
                g_dbus_method_invocation_return_value (invocation, nullptr);
        }
        else if (method == "StopTransfer")
        {
            const gchar* key = nullptr;
            g_variant_get (parameters, "(&s)", &key);
            record.stoppedKeys.push_back (key);
            g_dbus_method_invocation_return_value (invocation, nullptr);
        }
        else
        {
            g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
        }
    }
};

/** A private session bus for one test; its address, and a file to offer. */
struct PrivateBus : testing::Test
{
    // Each test gets a bus of its own: brought up in the constructor and taken down in the
    // destructor.
    GTestDBus* bus = g_test_dbus_new (G_TEST_DBUS_NONE);
    std::string address;
    // A real regular .mid file holding the text "MThd", for offers to point at.
    juce::TemporaryFile holder { ".mid" };
    juce::File file = holder.getFile();

    PrivateBus()
    {
        g_test_dbus_up (bus);
        address = g_test_dbus_get_bus_address (bus);
        file.replaceWithText ("MThd");
    }

    ~PrivateBus() override
    {
        g_test_dbus_down (bus);
        g_object_unref (bus);
    }
};

/** The offer's key once settled, waiting at most ms; nullopt while unsettled. */
std::optional<juce::String> keyWithin (const std::shared_ptr<const PortalFileTransfer::Offer>& offer, int ms)
{
    // Polls every 2 ms until the deadline, then checks once more, so nullopt means the offer was
    // still unsettled at the end. A settled offer without a key gives an empty string.
    for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms; juce::Time::getMillisecondCounter() < end;)
    {
        if (offer->isSettled())
            return offer->key();

        juce::Thread::sleep (2);
    }

    return offer->isSettled() ? std::optional<juce::String> (offer->key()) : std::nullopt;
}

// Device and inode of the path, compared with what the portal learned through the descriptor.
std::pair<dev_t, ino_t> identityOf (const juce::File& file)
{
    struct stat info {};
    stat (file.getFullPathName().toRawUTF8(), &info);
    return { info.st_dev, info.st_ino };
}

// Shorter than the transfer's own call timeout (3 s): an answer within it
// came from the bus, not from giving up.
constexpr int settleMs = 2500;
} // namespace

TEST_F (PrivateBus, AReadOnlyTransferOfTheFileItself)
{
    StandInPortal portal (address);
    PortalFileTransfer transfer (address);

    const auto first = transfer.offer (file);
    EXPECT_EQ (keyWithin (first, settleMs), juce::String ("key-1"));

    const auto seen = portal.seen();
    ASSERT_EQ (seen.startOptions.size(), 1u);
    // Exactly one StartTransfer, asking for a read-only transfer that stops on its own.
    EXPECT_EQ (seen.startOptions[0], "{'writable': <false>, 'autostop': <true>}");
    ASSERT_EQ (seen.addedKeys, std::vector<std::string> { "key-1" });
    ASSERT_EQ (seen.addedFiles.size(), 1u);
    EXPECT_EQ (seen.addedFiles[0], identityOf (file));
    // O_PATH set in the descriptor's flags.
    EXPECT_EQ (seen.addedFlags[0] & O_PATH, O_PATH) << "a path descriptor, never one to write through";
    EXPECT_TRUE (seen.stoppedKeys.empty());

    // The next drag's transfer stops the last one, which no drop took.
    const auto second = transfer.offer (file);
    EXPECT_EQ (keyWithin (second, settleMs), juce::String ("key-2"));
    // The stop of key-1 comes after the second offer settles, so it is waited for.
    ASSERT_TRUE (portal.waitForStops (1));
    EXPECT_EQ (portal.seen().stoppedKeys, std::vector<std::string> { "key-1" });
    EXPECT_EQ (first->key(), "key-1") << "a settled offer keeps its key";
}

TEST_F (PrivateBus, NoKeyWhenThePortalCannotTakeTheFile)
{
    StandInPortal portal (address, true);
    PortalFileTransfer transfer (address);

    struct Case { const char* what; juce::File file; size_t filesAdded; };
    // Only the refused case reaches AddFiles; a missing file and a folder are never passed to the
    // portal.
    const Case cases[] = {
        { "the portal refuses the file", file, 1 },
        { "the file is gone", file.getSiblingFile ("gone.mid"), 0 },
        { "a folder, not a file", file.getParentDirectory(), 0 },
    };

    size_t stops = 0;

    for (const auto& c : cases)
    {
        const auto added = portal.seen().addedFiles.size();
        EXPECT_EQ (keyWithin (transfer.offer (c.file), settleMs), juce::String()) << c.what;
        EXPECT_EQ (portal.seen().addedFiles.size() - added, c.filesAdded) << c.what;
        // Every case, even one whose file never reached the portal, must stop its transfer, so the
        // stop count rises by one per case.
        EXPECT_TRUE (portal.waitForStops (++stops)) << c.what << ": its transfer is stopped";
    }
}

TEST_F (PrivateBus, WithoutAPortalNothingWaits)
{
    // A bus where no portal answers (none is installed on it), and no bus at all.
    const std::pair<const char*, std::string> cases[] = {
        { "a bus without the portal", address },
        { "no bus", "" },
        { "a bus address where nothing listens", "unix:path=/nonexistent/bus" },
    };

    // Each case must settle with no key within settleMs, which stays below the transfer's own call
    // timeout.
    for (const auto& [what, busAddress] : cases)
    {
        PortalFileTransfer transfer (busAddress);
        EXPECT_EQ (keyWithin (transfer.offer (file), settleMs), juce::String()) << what;
    }
}

TEST_F (PrivateBus, QuittingCancelsACallToAHungBus)
{
    // A socket that takes the connection and never says a word.
    const auto path = file.getSiblingFile ("hung-bus").getFullPathName().toStdString();
    // The socket listens but never accepts or writes, so a connection to it gets no answer.
    const int listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    std::snprintf (where.sun_path, sizeof (where.sun_path), "%s", path.c_str());
    ASSERT_EQ (bind (listener, reinterpret_cast<sockaddr*> (&where), sizeof (where)), 0);
    ASSERT_EQ (listen (listener, 4), 0);

    std::shared_ptr<const PortalFileTransfer::Offer> offer;
    const auto started = juce::Time::getMillisecondCounter();

    {
        PortalFileTransfer transfer ("unix:path=" + juce::String (path));
        offer = transfer.offer (file);
        // After 300 ms the offer is still waiting on the silent bus.
        EXPECT_EQ (keyWithin (offer, 300), std::nullopt) << "still waiting for the bus";
    }

    // Destroying the transfer at the end of the block must settle the offer at once, with no key.
    EXPECT_TRUE (offer->isSettled());
    EXPECT_EQ (offer->key(), juce::String());
    // Elapsed time under settleMs shows the call was cancelled, not left to time out.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) settleMs) << "cancelled, not timed out";
    close (listener);
    unlink (path.c_str());
}

TEST (SessionBusAddress, AsTheDesktopAnnouncesIt)
{
    juce::TemporaryFile holder;
    const auto runtime = holder.getFile();
    // Three runtime folders: one holding a socket named bus, one empty, and one where bus is a
    // regular file.
    ASSERT_TRUE (runtime.getChildFile ("with bus").createDirectory() && runtime.getChildFile ("no bus").createDirectory()
                 && runtime.getChildFile ("file bus").createDirectory()
                 && runtime.getChildFile ("file bus/bus").replaceWithText ("x"));

    const auto socketPath = runtime.getChildFile ("with bus/bus").getFullPathName();
    const int listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where {};
    where.sun_family = AF_UNIX;
    std::snprintf (where.sun_path, sizeof (where.sun_path), "%s", socketPath.toRawUTF8());
    // Binding creates the socket file at "with bus/bus".
    ASSERT_EQ (bind (listener, reinterpret_cast<sockaddr*> (&where), sizeof (where)), 0);

    // The escaped path turns the space into %20, as the check below confirms.
    auto* escaped = g_dbus_address_escape_value (socketPath.toRawUTF8());
    const auto runtimeBus = "unix:path=" + juce::String (escaped);
    g_free (escaped);
    EXPECT_TRUE (runtimeBus.contains ("with%20bus"));

    struct Case { const char* announced; juce::String runtimeDir; juce::String expected; };
    // An announced address is used as given, unless any entry in it is autolaunch. When none is
    // announced or it is empty, XDG_RUNTIME_DIR/bus is used only if the folder is absolute and bus
    // there is a socket.
    const Case cases[] = {
        { "unix:path=/run/user/1000/bus", runtime.getChildFile ("with bus").getFullPathName(), "unix:path=/run/user/1000/bus" },
        { "unix:abstract=/tmp/dbus-x,guid=1", {}, "unix:abstract=/tmp/dbus-x,guid=1" },
        { "autolaunch:", {}, {} },                      // never a bus started for us
        { "unix:path=/x;autolaunch:", {}, {} },
        { nullptr, runtime.getChildFile ("with bus").getFullPathName(), runtimeBus },
        { "", runtime.getChildFile ("with bus").getFullPathName(), runtimeBus },
        { nullptr, runtime.getChildFile ("no bus").getFullPathName(), {} },
        { nullptr, runtime.getChildFile ("file bus").getFullPathName(), {} }, // not a socket
        { nullptr, "relative/run", {} },
        { nullptr, {}, {} },
    };

    // "\1" marks a variable that was not set, so one that was set but empty can be told apart when
    // they are restored.
    const auto saved = std::make_pair (juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", "\1"),
                                       juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", "\1"));
    // Sets the variable, or removes it when set is false.
    const auto put = [] (const char* name, const juce::String& value, bool set)
    {
        set ? setenv (name, value.toRawUTF8(), 1) : unsetenv (name);
    };

    for (const auto& c : cases)
    {
        put ("DBUS_SESSION_BUS_ADDRESS", c.announced != nullptr ? c.announced : "", c.announced != nullptr);
        put ("XDG_RUNTIME_DIR", c.runtimeDir, c.runtimeDir.isNotEmpty());
        EXPECT_EQ (PortalFileTransfer::sessionBusAddress(), c.expected) << (c.announced != nullptr ? c.announced : "(unset)") << " " << c.runtimeDir;
    }

    // Puts both variables back as they were before the test.
    put ("DBUS_SESSION_BUS_ADDRESS", saved.first, saved.first != "\1");
    put ("XDG_RUNTIME_DIR", saved.second, saved.second != "\1");
    close (listener);
    runtime.deleteRecursively();
}
