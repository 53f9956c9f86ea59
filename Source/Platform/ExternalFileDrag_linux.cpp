#include "ExternalFileDrag.h"

#include "PortalFileTransfer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

/*  An XDND drag source of our own.

    JUCE's external drag grabs the pointer; while the user's button is down in
    the web view, the web view's helper process already holds that grab, so
    the grab fails and no drag starts. This source needs no grab: it follows
    the pointer by polling XQueryPointer on a connection of its own, talks
    XDND (version 5) to whatever XdndAware window is under the pointer, and
    drops when button 1 is released. Its selection owner is an unmapped
    InputOnly window.

    The file is offered as text/uri-list first; when the desktop's document
    portal is there, also as a portal file transfer, the way toolkits hand
    files to sandboxed applications that cannot see the file's folder.

    A drag needs a press that went down over one of our own windows. A press
    that begins over another application and is dragged over ours looks the
    same to XQueryPointer, so the source follows every press of button 1 from
    the moment an editor exists: XInput2 raw button events, selected on the
    root window, reach us even while another client holds the pointer grab.
    At each press the pointer's place is judged at once, on the message thread
    that services the connection. */

namespace
{
constexpr int xdndVersion = 5;
constexpr int pollIntervalMs = 10;
constexpr juce::uint32 statusWaitOnReleaseMs = 500;
constexpr juce::uint32 finishWaitMs = 5000;
// How long entering a drop target waits, from the drag's start, for the
// portal's key; the pointer usually takes longer than this to leave the window.
constexpr juce::uint32 portalWaitMs = 500;

Display* sourceDisplay = nullptr;
XErrorHandler previousErrorHandler = nullptr;

/** Windows vanish while a drag passes over them; errors on our own connection
    are expected and ignored, others go to the handler installed before ours. */
int ignoreOwnErrors (Display* display, XErrorEvent* error)
{
    if (display == sourceDisplay)
        return 0;

    return previousErrorHandler != nullptr ? previousErrorHandler (display, error) : 0;
}

/** Puts back the handler installed before ours, unless another was installed
    since: a drag source made again later (a plugin's next editor) must not
    find ours as its predecessor and call itself for ever. */
void restoreErrorHandler()
{
    if (auto* current = XSetErrorHandler (previousErrorHandler); current != ignoreOwnErrors)
        XSetErrorHandler (current);

    previousErrorHandler = nullptr;
    sourceDisplay = nullptr;
}

/** file:// URI of a path, its UTF-8 bytes percent-encoded except unreserved ones and "/". */
std::string fileUri (const juce::File& file)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";

    for (const auto* p = file.getFullPathName().toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;

        if (std::isalnum (c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            uri += (char) c;
        else
            uri += { '%', hex[c >> 4], hex[c & 15] };
    }

    return uri;
}

class XdndFileDragSource final : private juce::Timer,
                                 public juce::DeletedAtShutdown
{
public:
    ~XdndFileDragSource() override
    {
        stopTimer();

        if (display != nullptr)
        {
            // The message thread must not service a connection that is gone.
            if (servicedFd >= 0)
                juce::LinuxEventLoop::unregisterFdCallback (servicedFd);

            abandon();
            XDestroyWindow (display, source);
            restoreErrorHandler();
            XCloseDisplay (display);
        }

        clearSingletonInstance();
    }

    // A plugin's last instance deletes it with JUCE; the next editor makes a new one.
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_INLINE (XdndFileDragSource, false)

    /** Opens the connection that follows the presses. */
    void followPresses() { connect(); }

    bool start (const juce::File& file)
    {
        if (! connect())
            return false;

        // A press not yet serviced is judged before deciding.
        handlePendingEvents();

        int x = 0, y = 0;

        // A page may call at any moment: a press over another application is
        // never ours to drag from (that application may be dragging itself).
        if (! buttonHeld (&x, &y) || ! isOwnWindowAt (x, y))
            return false;

        if (followsPresses() && ! pressWentDownInOwnWindow)
            return false;

        abandon();
        uri = fileUri (file);
        time = serverTime();
        XSetSelectionOwner (display, atoms.selection, source, time);

        if (XGetSelectionOwner (display, atoms.selection) != source)
            return false;

        // Made on the first drag only: its worker thread is of no use before.
        if (portal == nullptr)
            portal = std::make_unique<PortalFileTransfer> (PortalFileTransfer::sessionBusAddress());

        portalOffer = portal->offer (file);
        startedAt = juce::Time::getMillisecondCounter();

        phase = Phase::dragging;
        startTimer (pollIntervalMs);
        return true;
    }

private:
    enum class Phase { idle, dragging, dropped };

    struct Atoms
    {
        Atom aware, proxy, enter, position, status, leave, drop, finished, selection, typeList, actionCopy;
        Atom targets, uriList, textPlain, utf8Text, timestamp, portalTransfer;
    };

    struct Target
    {
        Window window = None;    // the XdndAware window under the pointer
        Window messages = None;  // where messages go: the window or its proxy
        int version = 0;
    };

    Display* display = nullptr;
    Window root = None, source = None;
    Atoms atoms {};
    std::vector<Atom> offered; // for the target entered last
    std::unique_ptr<PortalFileTransfer> portal;
    std::shared_ptr<const PortalFileTransfer::Offer> portalOffer;

    int servicedFd = -1;            // the connection's fd, while the message thread services it
    int inputOpcode = -1;           // XInput2's major opcode, once its raw button events are selected
    std::array<unsigned char, 256> pointerMapping {}; // physical button (index + 1) to logical button
    int pointerButtons = 0;         // how many of pointerMapping hold
    bool pressWentDownInOwnWindow = false; // about the press of button 1 in progress, if any

    Phase phase = Phase::idle;
    std::string uri;
    Time time = CurrentTime;
    Target target;
    bool awaitingStatus = false, accepted = false;
    int lastX = -1, lastY = -1;
    juce::uint32 startedAt = 0, releasedAt = 0, droppedAt = 0;

    bool connect()
    {
        if (display != nullptr)
            return true;

        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        sourceDisplay = display;
        previousErrorHandler = XSetErrorHandler (ignoreOwnErrors);
        root = DefaultRootWindow (display);

        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        source = XCreateWindow (display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, nullptr /* visual: CopyFromParent */,
                                CWEventMask, &attributes);

        auto intern = [this] (const char* name) { return XInternAtom (display, name, False); };
        atoms = { intern ("XdndAware"), intern ("XdndProxy"), intern ("XdndEnter"), intern ("XdndPosition"),
                  intern ("XdndStatus"), intern ("XdndLeave"), intern ("XdndDrop"), intern ("XdndFinished"),
                  intern ("XdndSelection"), intern ("XdndTypeList"), intern ("XdndActionCopy"),
                  intern ("TARGETS"), intern ("text/uri-list"), intern ("text/plain"), intern ("UTF8_STRING"),
                  intern ("_QTP_DRAG_TIME"), intern (PortalFileTransfer::mimeType) };
        offered = { atoms.uriList, atoms.textPlain, atoms.utf8Text };
        selectRawButtonEvents();
        XFlush (display);

        servicedFd = ConnectionNumber (display);
        juce::LinuxEventLoop::registerFdCallback (servicedFd, [this] (int) { handlePendingEvents(); });
        return true;
    }

    /** Asks for every raw press and release of the master pointers. Raw events
        reach a root window's selector whoever holds a grab from XInput 2.1 on;
        without that (no XInput2 on the display) drags go by the pointer's
        place alone, as they did before presses were followed. */
    void selectRawButtonEvents()
    {
        int opcode = 0, firstEvent = 0, firstError = 0, major = 2, minor = 2;

        if (! XQueryExtension (display, "XInputExtension", &opcode, &firstEvent, &firstError)
            || XIQueryVersion (display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
            return;

        unsigned char bits[XIMaskLen (XI_RawButtonRelease)] {};
        XISetMask (bits, XI_RawButtonPress);
        XISetMask (bits, XI_RawButtonRelease);
        XIEventMask mask { XIAllMasterDevices, (int) sizeof (bits), bits };

        if (XISelectEvents (display, root, &mask, 1) == Success)
        {
            inputOpcode = opcode;
            readPointerMapping();
        }
    }

    bool followsPresses() const { return inputOpcode >= 0; }

    /** Raw events name the physical button; the user's mapping (left-handed,
        say) decides which of them is button 1. */
    void readPointerMapping()
    {
        pointerButtons = XGetPointerMapping (display, pointerMapping.data(), (int) pointerMapping.size());
    }

    int logicalButton (int physical) const
    {
        return physical >= 1 && physical <= pointerButtons ? pointerMapping[(size_t) physical - 1] : physical;
    }

    void handleRawButton (int type, int physicalButton)
    {
        if (logicalButton (physicalButton) != 1)
            return;

        if (type == XI_RawButtonPress)
        {
            // The event carries no place: where the pointer is now is where it went down,
            // give or take the moments until the message thread got to it.
            int x = 0, y = 0;
            pressWentDownInOwnWindow = pointerAt (&x, &y) && isOwnWindowAt (x, y);
        }
        else
        {
            pressWentDownInOwnWindow = false;
        }
    }

    /** The server's current time, from a property change of our own window:
        drop targets convert the selection with the times we send, which must
        not be earlier than our ownership of it. */
    Time serverTime()
    {
        XChangeProperty (display, source, atoms.timestamp, atoms.timestamp, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        XWindowEvent (display, source, PropertyChangeMask, &event);
        return event.xproperty.time;
    }

    /** Where the pointer is on our screen, and which buttons are down; false when it is on another screen. */
    bool pointerAt (int* x, int* y, unsigned int* mask = nullptr)
    {
        Window rootReturn, childReturn;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int buttons = 0;

        if (! XQueryPointer (display, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &buttons))
            return false;

        *x = rootX;
        *y = rootY;

        if (mask != nullptr)
            *mask = buttons;

        return true;
    }

    bool buttonHeld (int* x, int* y)
    {
        unsigned int mask = 0;
        return pointerAt (x, y, &mask) && (mask & Button1Mask) != 0;
    }

    void timerCallback() override
    {
        followDrag();
        // What arrived during the round trips above: the fd no longer shows it.
        handlePendingEvents();
    }

    void followDrag()
    {
        handlePendingEvents();

        if (phase == Phase::dropped && juce::Time::getMillisecondCounter() - droppedAt > finishWaitMs)
            finish();

        if (phase != Phase::dragging)
            return;

        int x = 0, y = 0;

        if (! buttonHeld (&x, &y))
        {
            // The place of release counts, even before the portal has answered.
            if (releasedAt == 0)
                follow (x, y, true);

            return release();
        }

        releasedAt = 0;
        follow (x, y, false);
    }

    /** Keeps the target under the pointer informed: enter, leave, position. */
    void follow (int x, int y, bool released)
    {
        const auto under = targetAt (x, y);

        if (under.window != target.window)
        {
            if (under.window != None && ! released && isPortalPending())
                return;

            leave();
            enter (under);
        }

        if (target.window != None && ! awaitingStatus && (x != lastX || y != lastY))
        {
            send (atoms.position, 0, (x << 16) | (y & 0xffff), (long) time, (long) atoms.actionCopy);
            awaitingStatus = true;
            lastX = x;
            lastY = y;
        }
    }

    void release()
    {
        if (target.window == None)
            return finish();

        // Wait briefly for the answer to the last position before deciding.
        if (awaitingStatus)
        {
            if (releasedAt == 0)
                releasedAt = juce::Time::getMillisecondCounter();

            if (juce::Time::getMillisecondCounter() - releasedAt < statusWaitOnReleaseMs)
                return;
        }

        if (accepted && ! awaitingStatus)
        {
            send (atoms.drop, 0, (long) time);
            phase = Phase::dropped;
            droppedAt = juce::Time::getMillisecondCounter();
            return;
        }

        leave();
        finish();
    }

    bool isPortalPending() const
    {
        return portalOffer != nullptr && ! portalOffer->isSettled()
               && juce::Time::getMillisecondCounter() - startedAt < portalWaitMs;
    }

    bool hasPortalKey() const { return portalOffer != nullptr && portalOffer->key().isNotEmpty(); }

    void enter (const Target& under)
    {
        target = under;
        accepted = awaitingStatus = false;
        lastX = lastY = -1;

        if (target.window == None)
            return;

        // The URI list stays the first offer; the portal's key follows it when there is one.
        offered = { atoms.uriList, atoms.textPlain, atoms.utf8Text };

        if (hasPortalKey())
            offered.insert (offered.begin() + 1, atoms.portalTransfer);

        XChangeProperty (display, source, atoms.typeList, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (offered.data()), (int) offered.size());

        // Three types fit in the message; with more, the target reads XdndTypeList.
        const auto moreTypes = offered.size() > 3 ? 1L : 0L;
        send (atoms.enter, ((long) juce::jmin (xdndVersion, target.version) << 24) | moreTypes,
              (long) offered[0], (long) offered[1], (long) offered[2]);
    }

    void leave()
    {
        if (target.window != None)
            send (atoms.leave);

        target = {};
        accepted = awaitingStatus = false;
    }

    /** Ends the drag without a drop (a new drag replaces an unfinished one). */
    void abandon()
    {
        if (phase == Phase::dragging)
            leave();

        finish();
    }

    void finish()
    {
        if (phase != Phase::idle && display != nullptr)
        {
            XSetSelectionOwner (display, atoms.selection, None, time);
            XFlush (display);
        }

        phase = Phase::idle;
        target = {};
        accepted = awaitingStatus = false;
        releasedAt = droppedAt = 0;
        stopTimer();
    }

    void send (Atom type, long l1 = 0, long l2 = 0, long l3 = 0, long l4 = 0)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target.window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) source;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent (display, target.messages, False, NoEventMask, &event);
        XFlush (display);
    }

    /** Visits the windows on the way from the root down to the point, outermost
        first (the topmost one where windows overlap), until visit returns true.
        True when it did. */
    template <typename Visit>
    bool visitWindowsAt (int x, int y, Visit&& visit)
    {
        auto window = root;

        for (int depth = 0; depth < 64; ++depth)
        {
            Window child = None;
            int childX = 0, childY = 0;

            if (! XTranslateCoordinates (display, root, window, x, y, &childX, &childY, &child) || child == None)
                return false;

            window = child;

            if (visit (window))
                return true;
        }

        return false;
    }

    /** Whether the point lies in one of this application's windows, not hidden by another's. */
    bool isOwnWindowAt (int x, int y)
    {
        return visitWindowsAt (x, y, [] (Window window) { return isOwnWindow (window); });
    }

    /** The first XdndAware window on the way from the root down to the pointer;
        none when that way passes through one of this application's windows. */
    Target targetAt (int x, int y)
    {
        Target found;

        visitWindowsAt (x, y, [&] (Window window)
        {
            if (isOwnWindow (window))
                return true;

            if (const auto version = windowProperty (window, atoms.aware, XA_ATOM); version >= 3)
                found = { window, messageWindowFor (window), (int) version };

            return found.window != None;
        });

        return found;
    }

    static bool isOwnWindow (Window window)
    {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                if ((Window) (juce::pointer_sized_uint) peer->getNativeHandle() == window)
                    return true;

        return false;
    }

    /** A window's XdndProxy when that proxy names itself, as the protocol asks; else the window. */
    Window messageWindowFor (Window window)
    {
        const auto proxy = (Window) windowProperty (window, atoms.proxy, XA_WINDOW);

        if (proxy != None && (Window) windowProperty (proxy, atoms.proxy, XA_WINDOW) == proxy)
            return proxy;

        return window;
    }

    /** The first 32-bit item of a window's property, or 0. */
    unsigned long windowProperty (Window window, Atom property, Atom type)
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        unsigned long value = 0;

        if (XGetWindowProperty (display, window, property, 0, 1, False, type, &actualType, &actualFormat, &count,
                                &remaining, &data) == Success
            && actualType == type && actualFormat == 32 && count == 1 && data != nullptr)
            value = reinterpret_cast<unsigned long*> (data)[0];

        if (data != nullptr)
            XFree (data);

        return value;
    }

    void handlePendingEvents()
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type == SelectionRequest)
                answer (event.xselectionrequest);
            else if (event.type == SelectionClear && event.xselectionclear.selection == atoms.selection
                     && XGetSelectionOwner (display, atoms.selection) != source)
                abandon(); // another client took the selection; a clear left from our own release is stale
            else if (event.type == ClientMessage)
                handleMessage (event.xclient);
            else if (event.type == MappingNotify && event.xmapping.request == MappingPointer)
                readPointerMapping();
            else if (event.type == GenericEvent && event.xcookie.extension == inputOpcode
                     && XGetEventData (display, &event.xcookie))
            {
                const auto type = event.xcookie.evtype;
                const auto button = static_cast<const XIRawEvent*> (event.xcookie.data)->detail;
                XFreeEventData (display, &event.xcookie);
                handleRawButton (type, button);
            }
        }
    }

    void handleMessage (const XClientMessageEvent& message)
    {
        if ((Window) message.data.l[0] != target.window || target.window == None)
            return;

        if (message.message_type == atoms.status && phase == Phase::dragging)
        {
            awaitingStatus = false;
            accepted = (message.data.l[1] & 1) != 0;
        }
        else if (message.message_type == atoms.finished && phase == Phase::dropped)
        {
            finish();
        }
    }

    /** Hands the file's URI to a drop target that converts the selection. */
    void answer (const XSelectionRequestEvent& request)
    {
        XEvent reply {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;

        const auto property = request.property != None ? request.property : request.target;

        if (request.selection == atoms.selection && phase != Phase::idle)
        {
            const auto key = hasPortalKey() ? portalOffer->key().toStdString() : std::string();

            if (request.target == atoms.targets)
            {
                std::vector<Atom> targets { atoms.targets };
                targets.insert (targets.end(), offered.begin(), offered.end());

                XChangeProperty (display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (targets.data()), (int) targets.size());
                reply.xselection.property = property;
            }
            else if (request.target == atoms.portalTransfer && ! key.empty())
            {
                // The key alone; the drop target hands it to the portal's RetrieveFiles.
                XChangeProperty (display, request.requestor, property, request.target, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (key.data()), (int) key.size());
                reply.xselection.property = property;
            }
            else if (request.target == atoms.uriList || request.target == atoms.textPlain || request.target == atoms.utf8Text)
            {
                // A URI list ends every line with CR LF; plain text is the URI alone.
                const auto text = request.target == atoms.uriList ? uri + "\r\n" : uri;
                XChangeProperty (display, request.requestor, property, request.target, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (text.data()), (int) text.size());
                reply.xselection.property = property;
            }
        }

        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
        XFlush (display);
    }
};
} // namespace

void followPressesForExternalFileDrag()
{
    XdndFileDragSource::getInstance()->followPresses();
}

bool startExternalFileDrag (const juce::File& file)
{
    return XdndFileDragSource::getInstance()->start (file);
}
