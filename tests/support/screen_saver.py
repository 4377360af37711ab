"""The X server's screen saver as the server reports it, for tests that check the display is kept
awake (XScreenSaverQueryInfo over ctypes; the display is $DISPLAY)."""
import ctypes
import ctypes.util


def screen_saver_state():
    """The server's screen saver: "off", "on", "cycle" or "disabled" (XScreenSaverQueryInfo)."""

    class Info(ctypes.Structure):
        _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                    ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("event_mask", ctypes.c_ulong)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xss = ctypes.CDLL(ctypes.util.find_library("Xss"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Info)]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the display")
    try:
        info = Info()
        if not xss.XScreenSaverQueryInfo(display, x11.XDefaultRootWindow(display), ctypes.byref(info)):
            raise AssertionError("the server has no MIT-SCREEN-SAVER extension")
        return {0: "off", 1: "on", 2: "cycle", 3: "disabled"}.get(info.state, str(info.state))
    finally:
        x11.XCloseDisplay(display)


def hold_display():
    """A connection to the server kept open for as long as the returned handle lives (the process's
    life): Xvfb resets whenever its last client leaves, and a reset forgets the screen saver's
    settings and refuses connections for a moment."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the display")
    return display
