"""Small X11 helpers for the end-to-end tests: a private Xvfb server, finding
top-level windows and closing them the way a window manager's close button does."""
import ctypes
import ctypes.util
import os
import subprocess
import time

_xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XInternAtom.restype = ctypes.c_ulong
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_xlib.XFlush.argtypes = [ctypes.c_void_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.restype = ctypes.c_ulong
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XGetImage.restype = ctypes.c_void_p
_xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                            ctypes.c_ulong, ctypes.c_int]
_xlib.XGetPixel.restype = ctypes.c_ulong
_xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_xlib.XDestroyImage.argtypes = [ctypes.c_void_p]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class Xvfb:
    """A private virtual X server on the first free display number."""

    def __init__(self, size="1280x1024x24"):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self._intern_window_manager_atoms()

    def _intern_window_manager_atoms(self):
        # A desktop's window manager creates these atoms; JUCE only looks them
        # up, so on a bare server its windows would announce no protocols.
        dpy = _xlib.XOpenDisplay(self.display.encode())
        for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING", b"WM_STATE",
                     b"WM_CHANGE_STATE", b"_NET_WM_STATE", b"_NET_WM_NAME", b"_NET_WM_WINDOW_TYPE"):
            _xlib.XInternAtom(dpy, name, 0)
        _xlib.XCloseDisplay(dpy)

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display)
        env.update(extra)
        return env

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def wait_for_window(display, name, pid, timeout=60):
    """The id of the first visible window of process pid whose name matches
    exactly (the web view's helper process names its windows alike)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", f"^{name}$"],
                                env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
        ids = result.stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.25)
    raise TimeoutError(f"no window named {name!r} appeared")


def window_geometry(display, window):
    """(x, y, width, height) of a window."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                         env=dict(os.environ, DISPLAY=display), capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def window_property(display, window, name):
    return subprocess.run(["xprop", "-id", str(window), name], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout


def request_close(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    dpy = _xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        event = _ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = _xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = _xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        _xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        _xlib.XFlush(dpy)
    finally:
        _xlib.XCloseDisplay(dpy)


def app_window_geometry(display, name, pid, timeout=60):
    """(x, y, width, height) of the application's top-level window, once it has
    settled (JUCE may replace its first window while starting)."""
    deadline = time.time() + timeout
    while True:
        window = wait_for_window(display, name, pid, timeout=max(1, deadline - time.time()))
        try:
            return window_geometry(display, window)
        except subprocess.CalledProcessError:
            if time.time() > deadline:
                raise
            time.sleep(0.25)


def screen_pixels(display, x, y, width, height):
    """The pixel values of a rectangle of the screen, row by row: what is
    painted there, whichever window painted it."""
    dpy = _xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        image = _xlib.XGetImage(dpy, _xlib.XDefaultRootWindow(dpy), x, y, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError(f"cannot read the screen at {x},{y} {width}x{height}")
        try:
            return tuple(_xlib.XGetPixel(image, column, row) for row in range(height) for column in range(width))
        finally:
            _xlib.XDestroyImage(image)
    finally:
        _xlib.XCloseDisplay(dpy)
