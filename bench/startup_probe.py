#!/usr/bin/python3
"""Times one start of a program on an X display, from outside: the time from
launch to the first window being mapped, the time of the last change of the
screen within the first seconds (the settled first frame), and the whole
process's PSS once settled. Prints one JSON line.
Usage: startup_probe.py <seconds to watch> <program> [args...]   (DISPLAY set)"""

import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))


class XImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p),
                ("add_pixel", ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("f", XImageFuncs)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
SUBSTRUCTURE_NOTIFY = 1 << 19
MAP_NOTIFY = 19
Z_PIXMAP = 2
WIDTH, HEIGHT = 1000, 700  # where both windows open


def screen(dpy, root):
    img = x11.XGetImage(dpy, root, 0, 0, WIDTH, HEIGHT, 0xFFFFFFFF, Z_PIXMAP)
    if not img:
        return None
    digest = hash(ctypes.string_at(img.contents.data, img.contents.bytes_per_line * img.contents.height))
    img.contents.f.destroy_image(ctypes.cast(img, ctypes.c_void_p))
    return digest


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    watch = float(sys.argv[1])
    command = sys.argv[2:]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("no X display")
    root = x11.XDefaultRootWindow(dpy)
    x11.XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY)
    x11.XSync(dpy, 1)  # nothing from before the launch
    blank = screen(dpy, root)
    event = XEvent()
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = settled = None
    last = blank
    while time.monotonic() - start < watch:
        while x11.XPending(dpy):
            x11.XNextEvent(dpy, ctypes.byref(event))
            if event.type == MAP_NOTIFY and mapped is None:
                mapped = time.monotonic() - start
        now = screen(dpy, root)
        if now != last:
            settled = time.monotonic() - start
            last = now
        time.sleep(0.005)
    pss = pss_kb(proc.pid)
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The screen back to blank for the next start.
    while screen(dpy, root) != blank and time.monotonic() - start < watch + 5:
        time.sleep(0.05)
    print(json.dumps({"mapped_ms": None if mapped is None else round(mapped * 1000),
                      "settled_ms": None if settled is None else round(settled * 1000), "pss_kb": pss}))


if __name__ == "__main__":
    main()
