#!/usr/bin/env python3
"""What the window tests ask of the X server beyond xdotool, through Xlib.

  xwin.py close WID          ask the window to close, as a window manager's
                             close button does (WM_DELETE_WINDOW)
  xwin.py pixel WID X Y      the window's pixel at X,Y as RRGGBB
  xwin.py size WID           the window's size as W H
  xwin.py png FILE X Y       a pixel of an 8-bit RGB PNG as RRGGBB (no display)

Several commands may follow each other in one call; each prints its line.
"""
import ctypes
import ctypes.util
import struct
import sys
import zlib

xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XGetPixel.restype = ctypes.c_ulong
xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
xlib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]


def png_pixel(path, x, y):
    data = open(path, "rb").read()
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, _, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 2:
                sys.exit("xwin: not an 8-bit RGB PNG")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride = zlib.decompress(idat), width * 3
    previous, row = bytearray(stride), bytearray(stride)
    for line in range(y + 1):
        start = line * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = row[i - 3] if i >= 3 else 0
            b = previous[i]
            c = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = row
    return "%02X%02X%02X" % tuple(row[x * 3:x * 3 + 3])


def main():
    args = sys.argv[1:]
    display = None
    while args:
        what = args.pop(0)
        if what == "png":
            print(png_pixel(args[0], int(args[1]), int(args[2])))
            del args[:3]
            continue
        if display is None:
            display = xlib.XOpenDisplay(None)
            if not display:
                sys.exit("xwin: cannot open the display")
        window = int(args.pop(0), 0)
        if what == "close":
            event = Event()
            m = event.message
            m.type = 33  # ClientMessage
            m.window = window
            m.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            m.format = 32
            m.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            # Until the server has taken it: a flush alone, then an exit,
            # lost one close in four on a loaded machine.
            xlib.XSync(display, 0)
        elif what == "pixel":
            x, y = int(args.pop(0)), int(args.pop(0))
            image = xlib.XGetImage(display, window, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
            if not image:
                sys.exit("xwin: no image")
            print("%06X" % (xlib.XGetPixel(image, 0, 0) & 0xFFFFFF))
        elif what == "size":
            root, vals = ctypes.c_ulong(), [ctypes.c_uint() for _ in range(6)]
            xlib.XGetGeometry(display, window, ctypes.byref(root),
                              *[ctypes.byref(v) for v in vals])
            print(vals[2].value, vals[3].value)
        else:
            sys.exit(__doc__)
    if display is not None:
        xlib.XCloseDisplay(display)


main()
