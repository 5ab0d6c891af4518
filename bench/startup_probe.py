#!/usr/bin/python3
"""Times one start of a program on an X display, from outside: the time from
launch to the first window being mapped, the time of the last change of the
screen within the first seconds (the settled first frame), and the whole
process's PSS once settled. Prints one JSON line.

The screen is not polled: the X server reports every drawing on it (the
DAMAGE extension); the screen is then read through shared memory and the
rectangle drawn compared with what was there, so a repaint that leaves the
pixels as they were is not a change, and the measuring keeps the server
almost as idle as a desktop's.
Usage: startup_probe.py <seconds to watch> <program> [args...]   (DISPLAY set)"""

import ctypes
import ctypes.util
import json
import os
import select
import subprocess
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xdamage = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")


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


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", XRectangle), ("geometry", XRectangle)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent), ("pad", ctypes.c_long * 24)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
xdamage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
xdamage.XDamageCreate.restype = ctypes.c_ulong
xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
SUBSTRUCTURE_NOTIFY = 1 << 19
MAP_NOTIFY = 19
Z_PIXMAP = 2
DAMAGE_REPORT_RAW_RECTANGLES = 0
WIDTH, HEIGHT = 1000, 700  # where both windows open


class XShmSegmentInfo(ctypes.Structure):
    _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                ("readOnly", ctypes.c_int)]


xext = ctypes.CDLL(ctypes.util.find_library("Xext"))
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
x11.XDefaultVisual.restype = ctypes.c_void_p
x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
xext.XShmCreateImage.restype = ctypes.POINTER(XImage)
xext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_void_p,
                                 ctypes.POINTER(XShmSegmentInfo), ctypes.c_uint, ctypes.c_uint]
xext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(XShmSegmentInfo)]
xext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int,
                              ctypes.c_ulong]


class Screen:
    """The watched part of the screen, read through shared memory: the X
    server copies it into the probe's memory instead of sending it over the
    socket, so reading it costs the server a fraction of a millisecond."""

    def __init__(self, dpy, root):
        self.dpy, self.root = dpy, root
        scr = x11.XDefaultScreen(dpy)
        self.info = XShmSegmentInfo()
        self.img = xext.XShmCreateImage(dpy, x11.XDefaultVisual(dpy, scr), x11.XDefaultDepth(dpy, scr), Z_PIXMAP,
                                        None, ctypes.byref(self.info), WIDTH, HEIGHT)
        if not self.img:
            sys.exit("the X server has no MIT-SHM extension")
        self.bpl = self.img.contents.bytes_per_line
        self.bpp = self.img.contents.bits_per_pixel // 8
        self.info.shmid = libc.shmget(0, self.bpl * HEIGHT, 0o1600)  # IPC_PRIVATE, IPC_CREAT | 0600
        self.info.shmaddr = libc.shmat(self.info.shmid, None, 0)
        self.img.contents.data = self.info.shmaddr
        self.info.readOnly = 0
        xext.XShmAttach(dpy, ctypes.byref(self.info))
        x11.XSync(dpy, 0)
        libc.shmctl(self.info.shmid, 0, None)  # IPC_RMID: gone once both sides let go

    def rows(self):
        """The watched area's rows, as bytes each, read now."""
        xext.XShmGetImage(self.dpy, self.root, self.img, 0, 0, 0xFFFFFFFF)
        data = ctypes.string_at(self.info.shmaddr, self.bpl * HEIGHT)
        return [data[r * self.bpl:r * self.bpl + WIDTH * self.bpp] for r in range(HEIGHT)]


def memory(pid):
    """The process's PSS and RSS (kB) and the shared libraries it has mapped,
    with the names of those among them that are TLS or HTTP libraries."""
    pss = rss = None
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith("Rss:"):
                    rss = int(line.split()[1])
    except OSError:
        pass
    libs = set()
    try:
        with open("/proc/%d/maps" % pid) as f:
            for line in f:
                path = line.split()[-1] if len(line.split()) >= 6 else ""
                if ".so" in os.path.basename(path):
                    libs.add(path)
    except OSError:
        pass
    net = sorted({os.path.basename(p) for p in libs
                  if any(n in os.path.basename(p) for n in ("curl", "gnutls", "libssl", "nidora_http"))})
    return pss, rss, len(libs), net


def main():
    watch = float(sys.argv[1])
    command = sys.argv[2:]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        sys.exit("no X display")
    event_base, error_base = ctypes.c_int(), ctypes.c_int()
    if not xdamage.XDamageQueryExtension(dpy, ctypes.byref(event_base), ctypes.byref(error_base)):
        sys.exit("the X server has no DAMAGE extension")
    damage_notify = event_base.value  # XDamageNotify is the first event
    root = x11.XDefaultRootWindow(dpy)
    x11.XSelectInput(dpy, root, SUBSTRUCTURE_NOTIFY)
    xdamage.XDamageCreate(dpy, root, DAMAGE_REPORT_RAW_RECTANGLES)
    x11.XSync(dpy, 1)  # nothing from before the launch
    screen = Screen(dpy, root)
    rows = screen.rows()
    blank = list(rows)
    fd = x11.XConnectionNumber(dpy)
    event = XEvent()
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = settled = None
    while True:
        left = watch - (time.monotonic() - start)
        if left <= 0:
            break
        if not x11.XPending(dpy):
            select.select([fd], [], [], left)
            continue
        x11.XNextEvent(dpy, ctypes.byref(event))
        at = time.monotonic() - start
        if event.type == MAP_NOTIFY and mapped is None:
            mapped = at
        elif event.type == damage_notify:
            a = event.damage.area
            if a.x >= WIDTH or a.y >= HEIGHT or a.x + a.width <= 0 or a.y + a.height <= 0:
                continue  # outside the watched area
            # The whole watched area as it is now, against what it was at
            # the last report: a drawing reported later but already done is
            # counted now, when it is first seen.
            now = screen.rows()
            changed = now != rows
            rows = now
            if changed:
                settled = at
    pss, rss, libs, net = memory(proc.pid)
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    # The screen back to blank for the next start.
    while time.monotonic() - start < watch + 5:
        if screen.rows() == blank:
            break
        time.sleep(0.05)
    print(json.dumps({"mapped_ms": None if mapped is None else round(mapped * 1000),
                      "settled_ms": None if settled is None else round(settled * 1000), "pss_kb": pss,
                      "rss_kb": rss, "libraries": libs, "net": net}))


if __name__ == "__main__":
    main()
