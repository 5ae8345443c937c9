#!/usr/bin/env python3
"""Plays the window manager's part towards one X window, for the window tests under an X server that
runs no window manager:

  wm_part.py state WINDOW [ATOM ...]   sets the window's _NET_WM_STATE to exactly these atoms
                                       (none: removes it), as a manager does once it has maximized
                                       the window or made it full screen
  wm_part.py close WINDOW              asks the window to close (WM_DELETE_WINDOW), as a manager does
                                       when the user clicks its close button

WINDOW is an X window id such as 0x1e00003. The display comes from DISPLAY.
"""
import ctypes
import ctypes.util
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

XA_ATOM = 4
PROP_MODE_REPLACE = 0
CLIENT_MESSAGE = 33


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    # XEvent is a union padded to 24 longs; XSendEvent copies that much.
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def atom(display, name):
    return x11.XInternAtom(display, name.encode(), 0)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("state", "close"):
        sys.exit(__doc__)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("wm_part.py: cannot open the display")
    window = int(argv[2], 0)
    if argv[1] == "state":
        names = argv[3:]
        if names:
            values = (ctypes.c_ulong * len(names))(*[atom(display, n) for n in names])
            x11.XChangeProperty(display, window, atom(display, "_NET_WM_STATE"), XA_ATOM, 32,
                                PROP_MODE_REPLACE, values, len(names))
        else:
            x11.XDeleteProperty(display, window, atom(display, "_NET_WM_STATE"))
    else:
        event = Event()
        event.client.type = CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = atom(display, "WM_PROTOCOLS")
        event.client.format = 32
        event.client.data[0] = atom(display, "WM_DELETE_WINDOW")
        event.client.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    main(sys.argv)
