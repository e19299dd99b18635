"""The window as a person and a screen reader meet it while a copy run saturates the machine.

Run by bench/window_under_load.sh (under Xvfb, on a private D-Bus session with the accessibility
bus). Arguments: the program file, a folder holding TKBackupqrn.ini (the program is copied beside
it), the folder of the user folders (to count what the run wrote and check what it left), the
source tree.

Everything is measured from outside the program:
  page switch  a mouse press on the tab "Pfade" (XTest) until the screen shows the other page:
               the root window's pixels where "Grafiken für RX laden" stands are read again and
               again (XGetImage) until they differ; the tab "Update herunterladen" brings the
               page back before the next one
  round trip   one call of a screen reader to the program over the accessibility bus (the status
               bar's extents, which no cache answers), 40 of them 50 ms apart
  close        a close request (WM_DELETE_WINDOW, as a window manager sends it) until the
               program's process has ended; then every file left in the user folders must be a
               whole copy of its source, with no temporary file beside it
Idle first (page switches and round trips before the copy), then the click on "Dateien kopieren"
(XTest), WARMUP seconds, the same under the copy, and last the close request.

Prints lines of "key value" for the script to gather.
"""

import ctypes
import filecmp
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

import pyatspi

# The bus helpers of the window's accessibility test.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from accessibility_tree import descendants, find_application, wait_for  # noqa: E402

SWITCHES = int(os.environ.get("SWITCHES", "5"))
ROUND_TRIPS = 40
WARMUP = float(os.environ.get("WARMUP", "2"))
TIMEOUT = 30.0


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                      ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
root = x11.XDefaultRootWindow(display)
ALL_PLANES = ctypes.c_ulong(-1).value
Z_PIXMAP = 2


def grab(region):
    x, y, w, h = region
    image = x11.XGetImage(display, root, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not image:
        raise RuntimeError("XGetImage failed")
    pixels = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h)
    image.contents.destroy_image(image)
    return pixels


def press(point):
    """A left mouse press and release at point; returns the time the press reached the server."""
    xtst.XTestFakeMotionEvent(display, -1, point[0], point[1], 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    x11.XSync(display, 0)
    pressed = time.monotonic()
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XSync(display, 0)
    return pressed


def wait_for_change(region, before):
    deadline = time.monotonic() + TIMEOUT
    while grab(region) == before:
        if time.monotonic() > deadline:
            raise RuntimeError("the screen did not change")
        time.sleep(0.002)
    return time.monotonic()


def window_named(window, name):
    """The X window with that name below window, 0 when there is none."""
    title = ctypes.c_char_p()
    if x11.XFetchName(display, window, ctypes.byref(title)) and title.value is not None:
        found = title.value.decode("utf-8", "replace") == name
        x11.XFree(title)
        if found:
            return window
    root_return, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return 0
    try:
        for i in range(count.value):
            found = window_named(children[i], name)
            if found:
                return found
    finally:
        if children:
            x11.XFree(children)
    return 0


def request_close(window):
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event = XClientMessageEvent()
    event.type = 33  # ClientMessage
    event.window = window
    event.message_type = protocols
    event.format = 32
    event.data[0] = delete
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XSync(display, 0)
    return time.monotonic()


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def centre(node):
    x, y, w, h = extents(node)
    return x + w // 2, y + h // 2


def page_switches(to_second, to_first, region, count):
    """Seconds from each press on the second page's tab until the screen showed it."""
    times = []
    for _ in range(count):
        before = grab(region)
        pressed = press(to_second)
        times.append(wait_for_change(region, before) - pressed)
        time.sleep(0.2)
        second = grab(region)
        press(to_first)
        wait_for_change(region, second)
        time.sleep(0.3)
    return times


def round_trips(node, count):
    component = node.queryComponent()
    times = []
    for _ in range(count):
        start = time.perf_counter()
        component.getExtents(pyatspi.DESKTOP_COORDS)
        times.append(time.perf_counter() - start)
        time.sleep(0.05)
    return times


def p95(values):
    ordered = sorted(values)
    return ordered[math.ceil(0.95 * len(ordered)) - 1]


def bytes_below(folder):
    total = 0
    for path, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(path, name)).st_size
            except OSError:
                pass
    return total


def left_after_close(out_folder, source_tree):
    """Temporary files, and copies that differ from their source (a file under its real name that
    is not whole), below the user folders."""
    temporaries = differing = whole = 0
    for path, _, files in os.walk(out_folder):
        for name in files:
            copy = os.path.join(path, name)
            if name.startswith(".rx-"):
                temporaries += 1
                continue
            # out/userN/Tree/... holds the copy of src/Tree/...
            relative = os.path.relpath(copy, out_folder).split(os.sep, 2)[2]
            if filecmp.cmp(copy, os.path.join(source_tree, relative), shallow=False):
                whole += 1
            else:
                differing += 1
    return temporaries, differing, whole


def report(key, seconds_list):
    print("%s_ms %s" % (key, " ".join("%.1f" % (s * 1000) for s in seconds_list)), flush=True)


def main():
    program, prog_folder, out_folder, source_tree = sys.argv[1:5]
    installed = os.path.join(prog_folder, "RXUpdater")
    shutil.copy2(program, installed)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    process = subprocess.Popen([installed], env=env)
    try:
        app = wait_for("the program on the accessibility bus", lambda: find_application("RXUpdater"))
        window = wait_for("the main window", lambda: app.childCount > 0 and app[0])
        nodes = wait_for("the controls", lambda: list(descendants(window)))

        def one(role, name=None):
            found = [n for n in nodes if n.getRoleName() == role and (name is None or n.name == name)]
            if len(found) != 1:
                raise RuntimeError("expected one %s %r, found %d" % (role, name, len(found)))
            return found[0]

        first_tab = one("page tab", "Update herunterladen")
        second_tab = one("page tab", "Pfade")
        copy_button = one("push button", "Dateien kopieren")
        watched = extents(one("push button", "Grafiken für RX laden"))
        status = one("status bar")
        x_window = wait_for("the X window", lambda: window_named(root, window.name))
        time.sleep(1.0)  # the first paint settled

        report("idle_switch", page_switches(centre(second_tab), centre(first_tab), watched, SWITCHES))
        report("idle_round_trip", round_trips(status, ROUND_TRIPS))

        press(centre(copy_button))
        time.sleep(WARMUP)
        report("load_switch", page_switches(centre(second_tab), centre(first_tab), watched,
                                            SWITCHES))
        report("load_round_trip", round_trips(status, ROUND_TRIPS))

        if process.poll() is not None:
            raise RuntimeError("the program ended before the close request")
        written = bytes_below(out_folder)
        requested = request_close(x_window)
        process.wait(timeout=60)
        closed = time.monotonic() - requested
        print("close_ms %.1f" % (closed * 1000))
        print("written_before_close %d" % written)
        temporaries, differing, whole = left_after_close(out_folder, source_tree)
        print("temporaries_left %d" % temporaries)
        print("differing_copies %d" % differing)
        print("whole_copies %d" % whole)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
