#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** Hands files to sandboxed applications through the desktop's document
    portal: org.freedesktop.portal.FileTransfer on the session bus. A transfer
    is a key (from StartTransfer, with the file added by AddFiles) that a drag
    offers as application/vnd.portal.filetransfer; the drop target gives the
    key back to the portal, which makes the file readable inside its sandbox.

    The bus is only ever talked to on a worker thread of its own, with short
    timeouts, so no caller waits; without a session bus or a portal every
    offer simply ends without a key. */
class PortalFileTransfer
{
public:
    /** The type under which a drag offers the transfer's key. */
    static constexpr const char* mimeType = "application/vnd.portal.filetransfer";

    /** A transfer being set up. */
    class Offer
    {
    public:
        /** True once the key is there or is known never to come. */
        bool isSettled() const { return state.load (std::memory_order_acquire) != pending; }

        /** The key once settled with one, else the empty text. */
        juce::String key() const { return state.load (std::memory_order_acquire) == ready ? readyKey : juce::String(); }

    private:
        friend class PortalFileTransfer;
        enum { pending, ready, failed };
        std::atomic<int> state { pending };
        juce::String readyKey; // written once, before state becomes ready
    };

    /** Talks to the bus at a D-Bus address (see sessionBusAddress()); none when empty. */
    explicit PortalFileTransfer (const juce::String& busAddress);

    /** Stops the worker, cancelling a call in flight. */
    ~PortalFileTransfer();

    /** Starts setting up a read-only transfer of file (autostop: the first
        retrieval ends it) and returns at once. A transfer offered earlier and
        not retrieved is stopped. */
    std::shared_ptr<const Offer> offer (const juce::File& file);

    /** The session bus as the desktop announces it: DBUS_SESSION_BUS_ADDRESS,
        else $XDG_RUNTIME_DIR/bus when that is a socket; empty when neither.
        No bus is ever started for us. */
    static juce::String sessionBusAddress();

private:
    class Worker;
    std::unique_ptr<Worker> worker;

    static void settle (Offer& offer, const juce::String& key);

    JUCE_DECLARE_NON_COPYABLE (PortalFileTransfer)
};
