#!/usr/bin/env python3
"""Measures a player from outside its process, under an X display, beside
mpv on the same file and display with its window at the size of the player's
picture: CPU per second of playback (mpv with its default output and with
--vo=x11, rounds interleaved), the spread of the picture's offset from the
sound and the frames skipped, the time from a key press to the first new
picture while paused, and the time from process start to the first picture on
screen. Both pictures' sizes are read off the screen: the clips carry a
magenta frame around their edges.

The screen is read through Xlib (rows of the root window) and keys are
pressed through the X test extension, so nothing inside either player is
trusted for the times; the player's own "A/V shown" probe lines
(LUMIVEX_AV_PROBE, see the README's "Diagnostics") give its offsets, mpv's
IPC gives its own.

  playback_probe.py cpu LUMIVEX FILE SECONDS [--cpus LIST] [--rounds N]
  playback_probe.py space LUMIVEX FILE RUNS
  playback_probe.py first LUMIVEX FILE RUNS
  playback_probe.py pace LUMIVEX[,LUMIVEX...] FILE SECONDS [--cpus LIST] [--rounds N]
  playback_probe.py stepplay LUMIVEX[,LUMIVEX...] FILE RUNS [--cpus LIST] [--keys KEYS] [--play-first SECONDS]
  playback_probe.py stepback LUMIVEX[,LUMIVEX...] FILE RUNS [--cpus LIST] [--steps N] [--pace SECONDS] [--play-first SECONDS]

pace and stepplay take several builds of the player (comma-separated; named
lumivex0, lumivex1... in the results) and run them and mpv --vo=x11 (its
window at the size of the player's picture) alternately, for a machine
slower than the file: the new pictures each shows per second of play, and
the time from Space pressed straight after a step "." to the first new
picture on screen, with the new pictures of the 2 s after it. Both count
pictures the same way, on screen, by the picture number the clip carries
at its top right (NumberWatch; bench/run.sh makes such clips). stepplay
--keys presses the given "." and "," keys before Space instead, each once
the picture of the one before is on screen (e.g. "...,,,"), and gives the
pictures left out in the first second after the first new one; with
--play-first, each player first plays that long and pauses (Space, Space),
so that the steps start deep in the file, inside a group of pictures.
stepback plays --play-first seconds, pauses, steps ". . ." and then presses
"," --steps times, each --pace seconds after the picture of the one before
(a user looking at each picture), beside mpv --hr-seek=yes (its "," is
frame-back-step): the time from each "," to its picture, median and p95.

Prints RESULT lines: "RESULT <name> <value>".
"""
import ctypes
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

# ---------------------------------------------------------------- X access

_x = ctypes.cdll.LoadLibrary("libX11.so.6")
_xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XGetImage.restype = ctypes.POINTER(_XImage)
_x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                         ctypes.c_ulong, ctypes.c_int]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class Screen:
    def __init__(self):
        self.dpy = _x.XOpenDisplay(None)
        if not self.dpy:
            sys.exit("no X display")
        self.root = _x.XDefaultRootWindow(self.dpy)
        self.width = _x.XDisplayWidth(self.dpy, 0)
        self.height = _x.XDisplayHeight(self.dpy, 0)

    def rows(self, ys, x0=0, width=None):
        """The pixels (B, G, R, X bytes) of whole rows at the heights `ys`."""
        width = width or self.width - x0
        out = []
        for y in ys:
            img = _x.XGetImage(self.dpy, self.root, x0, y, width, 1, 0xFFFFFFFF, 2)
            if not img:
                out.append(b"")
                continue
            data = ctypes.string_at(img.contents.data, width * 4)
            _x.XFree(img.contents.data)
            _x.XFree(img)
            out.append(data)
        return out

    def grab(self):
        """The whole screen: rows of B, G, R, X bytes."""
        img = _x.XGetImage(self.dpy, self.root, 0, 0, self.width, self.height, 0xFFFFFFFF, 2)
        if not img:
            return []
        stride = img.contents.bytes_per_line
        data = ctypes.string_at(img.contents.data, stride * self.height)
        _x.XFree(img.contents.data)
        _x.XFree(img)
        return [data[y * stride:y * stride + self.width * 4] for y in range(self.height)]

    def region(self, x, y, width, height):
        """The pixels (B, G, R, X bytes) of one rectangle, row after row."""
        img = _x.XGetImage(self.dpy, self.root, x, y, width, height, 0xFFFFFFFF, 2)
        if not img:
            return b""
        stride = img.contents.bytes_per_line
        data = ctypes.string_at(img.contents.data, stride * height)
        _x.XFree(img.contents.data)
        _x.XFree(img)
        return b"".join(data[r * stride:r * stride + width * 4] for r in range(height))

    def key(self, keysym):
        code = _x.XKeysymToKeycode(self.dpy, keysym)
        _xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        _x.XFlush(self.dpy)


SAMPLE_ROWS = [0.3, 0.4, 0.5, 0.6, 0.7]


def colourful(rows):
    """Columns of strongly coloured pixels (the test picture, not the
    players' grey and black chrome), over all sampled rows."""
    count = 0
    cols = []
    for row in rows:
        for x in range(0, len(row) // 4, 2):
            b, g, r = row[4 * x], row[4 * x + 1], row[4 * x + 2]
            if max(b, g, r) - min(b, g, r) > 90:
                count += 1
                cols.append(x)
    return count, cols


def wait_for_picture(screen, deadline, proc=None):
    ys = [int(screen.height * f) for f in SAMPLE_ROWS]
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return None
        count, cols = colourful(screen.rows(ys))
        if count >= 150:
            return time.monotonic(), (min(cols), max(cols))
        time.sleep(0.002)
    return None


# The clips' frame: magenta (B and R high, G low) in BGRX bytes.
_MAGENTA = re.compile(rb"[\xd0-\xff][\x00-\x40][\xd0-\xff].", re.DOTALL)


def picture_rect(screen):
    """The picture's rectangle (x, y, width, height) on screen: the outer
    edges of the clip's magenta frame; None when no frame shows."""
    x0 = y0 = None
    x1 = y1 = -1
    for y, row in enumerate(screen.grab()):
        xs = [m.start() // 4 for m in _MAGENTA.finditer(row) if m.start() % 4 == 0]
        if not xs:
            continue
        y0 = y if y0 is None else y0
        y1 = y
        x0 = min(xs) if x0 is None else min(x0, min(xs))
        x1 = max(x1, max(xs))
    if x0 is None:
        return None
    return x0, y0, x1 - x0 + 1, y1 - y0 + 1


def settled_picture_rect(screen, timeout=5):
    """The picture's rectangle once two looks agree (a window still being
    laid out moves it)."""
    deadline = time.monotonic() + timeout
    last = picture_rect(screen)
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = picture_rect(screen)
        if now is not None and now == last:
            return now
        last = now
    return last


def picture_rows(screen, span):
    """Rows through the middle half of the picture found at `span`."""
    x0, x1 = span
    w = x1 - x0
    x0, w = x0 + w // 4, max(8, w // 2)
    ys = [int(screen.height * f) for f in (0.4, 0.45, 0.5, 0.55, 0.6)]
    return x0, w, ys


def changed(a, b):
    diff = 0
    for ra, rb in zip(a, b):
        for i in range(0, min(len(ra), len(rb)), 8):
            if abs(ra[i] - rb[i]) > 40 or abs(ra[i + 1] - rb[i + 1]) > 40:
                diff += 1
    return diff >= 6


def video_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                          "-of", "csv=p=0", path], capture_output=True, text=True).stdout.strip()
    w, h = out.split(",")[:2]
    return int(w), int(h)


class NumberWatch:
    """The picture number the 16s clips carry at their top right (drawn
    right-aligned 40 px from the edge at y 40, 96 px high, on a black box)
    as it shows on screen inside the picture's rectangle `rect`: every
    picture has a number of its own, so a change there is a new picture,
    whichever player draws it. The top left is no place to watch: the
    player's time read-out lies over it and changes without a new picture.
    One small rectangle per look: cheap enough to look every few ms."""

    def __init__(self, screen, rect, size):
        self.screen = screen
        self.rect = rect
        sx, sy = rect[2] / size[0], rect[3] / size[1]
        # The last three digits of the number's box.
        self.x = rect[0] + int((size[0] - 44 - 170) * sx)
        self.y = rect[1] + int(50 * sy)
        self.w = max(8, int(170 * sx))
        self.h = max(4, int(60 * sy))

    def look(self):
        return self.screen.region(self.x, self.y, self.w, self.h)

    @staticmethod
    def differs(a, b):
        # Digits are white on black: a handful of pixels turned over is a
        # new number; scaling noise moves none by that much.
        if len(a) != len(b):
            return True
        turned = 0
        for i in range(0, len(a), 4):
            if abs(a[i] - b[i]) > 100 or abs(a[i + 1] - b[i + 1]) > 100:
                turned += 1
                if turned >= 4:
                    return True
        return False



def watch_numbers(screen, path):
    """A NumberWatch over the picture settled on screen; None when no
    picture frame is found."""
    rect = settled_picture_rect(screen)
    return NumberWatch(screen, rect, video_size(path)) if rect else None

def count_new_pictures(watch, seconds, stop=None):
    """New pictures on screen within `seconds` from now, looked for every
    2 ms; the seconds the count ran over, and the longest the screen went
    without a new picture in them (the stretches before the first and after
    the last count too)."""
    t0 = time.monotonic()
    last = watch.look()
    count = 0
    changed_at = t0
    still = 0.0
    while time.monotonic() - t0 < seconds:
        now = watch.look()
        if watch.differs(last, now):
            seen = time.monotonic()
            still = max(still, seen - changed_at)
            changed_at = seen
            count += 1
            last = now
        time.sleep(0.002)
    end = time.monotonic()
    return count, end - t0, max(still, end - changed_at)


# ---------------------------------------------------------------- players

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def window_of(pid, timeout=20):
    out = subprocess.run(["timeout", str(timeout), "xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def focus(window):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], capture_output=True)


class Mpv:
    def __init__(self, path, paused, cpus=None, size=None, vo=None, extra=()):
        """`size` (width, height): the window's size (--geometry); `vo`: the
        video output (mpv's default when None)."""
        self.sock = tempfile.mktemp(prefix="mpv-ipc-")
        # No on-screen controller: it covers the picture's edges when paused.
        cmd = ["mpv", "--no-config", "--really-quiet", "--no-terminal", "--ao=sdl", "--loop-file=inf", "--osc=no",
               f"--input-ipc-server={self.sock}"]
        if size:
            cmd.append(f"--geometry={size[0]}x{size[1]}")
        if vo:
            cmd.append(f"--vo={vo}")
        if paused:
            cmd.append("--pause")
        cmd += list(extra)
        cmd.append(path)
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        self.proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.conn = None

    def command(self, *args):
        if self.conn is None:
            for _ in range(500):
                try:
                    self.conn = socket.socket(socket.AF_UNIX)
                    self.conn.connect(self.sock)
                    self.file = self.conn.makefile("rb")
                    break
                except OSError:
                    self.conn = None
                    time.sleep(0.01)
        self.conn.sendall((json.dumps({"command": list(args)}) + "\n").encode())
        while True:
            reply = json.loads(self.file.readline())
            if "event" not in reply:
                return reply.get("data")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if os.path.exists(self.sock):
            os.unlink(self.sock)


class Lumivex:
    def __init__(self, binary, path, cpus=None, probe=False):
        env = dict(os.environ)
        if probe:
            env["LUMIVEX_AV_PROBE"] = "1"
        self.log = tempfile.NamedTemporaryFile(prefix="lumivex-", suffix=".log", delete=False)
        cmd = [binary, path]
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=env)

    def lines(self):
        with open(self.log.name, errors="replace") as f:
            return f.read().splitlines()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.unlink(self.log.name)


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def frame_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate",
                          "-of", "csv=p=0", path], capture_output=True, text=True).stdout.strip()
    num, den = out.split("/")
    return float(den) / float(num)


# ---------------------------------------------------------------- measures

def mpv_playback(path, seconds, cpus, fd, screen, size, vo):
    """mpv playing at once at `size`; its counters and A/V difference come
    over IPC."""
    mpv = Mpv(path, paused=False, cpus=cpus, size=size, vo=vo)
    try:
        if not wait_for_picture(screen, time.monotonic() + 20, mpv.proc):
            sys.exit(f"mpv ({vo or 'default output'}) showed no picture")
        time.sleep(1.5)
        rect = settled_picture_rect(screen)
        drops0 = (mpv.command("get_property", "frame-drop-count") or 0) + \
                 (mpv.command("get_property", "decoder-frame-drop-count") or 0)
        c0, t0 = cpu_seconds(mpv.proc.pid), time.monotonic()
        offsets = []
        while time.monotonic() - t0 < seconds:
            a = mpv.command("get_property", "avsync")
            if a is not None:
                offsets.append(a * 1000)
            time.sleep(0.04)
        c1, t1 = cpu_seconds(mpv.proc.pid), time.monotonic()
        drops1 = (mpv.command("get_property", "frame-drop-count") or 0) + \
                 (mpv.command("get_property", "decoder-frame-drop-count") or 0)
    finally:
        mpv.stop()
    return {"cpu_pct": 100 * (c1 - c0) / (t1 - t0),
            "av_spread_ms": percentile(offsets, 90) - percentile(offsets, 10),
            "skipped": drops1 - drops0, "rect": rect}


def lumivex_playback(binary, path, seconds, cpus, fd, screen):
    lv = Lumivex(binary, path, cpus=cpus, probe=True)
    try:
        found = wait_for_picture(screen, time.monotonic() + 30, lv.proc)
        if not found:
            sys.exit("Lumivex showed no picture")
        window = window_of(lv.proc.pid)
        time.sleep(1.0)
        rect = settled_picture_rect(screen)
        focus(window)
        screen.key(0x20)  # space: play
        # Playing once pictures come with the sound's time beside them.
        t_play = time.monotonic()
        pressed = t_play
        while not any("A/V shown" in l for l in lv.lines()):
            if time.monotonic() - pressed > 3 and not any("Audio engine started" in l for l in lv.lines()):
                # Not ready for playback yet when the key came: again.
                focus(window)
                screen.key(0x20)
                pressed = time.monotonic()
            if time.monotonic() - t_play > 30:
                sys.stderr.write("\n".join(lv.lines()[-15:]) + "\n")
                sys.exit("Lumivex did not start playing")
            time.sleep(0.1)
        time.sleep(1.5)
        start_line = len(lv.lines())
        c0, t0 = cpu_seconds(lv.proc.pid), time.monotonic()
        time.sleep(seconds)
        c1, t1 = cpu_seconds(lv.proc.pid), time.monotonic()
        lines = lv.lines()[start_line:]
    finally:
        lv.stop()
    shown = []
    for line in lines:
        m = re.search(r"A/V shown: picture=([\d.]+) sound=(-?[\d.]+) steady=[\d.]+ repeated=(\d)", line)
        if m:
            shown.append((float(m.group(1)), float(m.group(2)), m.group(3) == "1"))
    if len(shown) < 2:
        sys.exit("Lumivex showed no moving picture (did space reach it?)")
    offsets = [1000 * (p - s) for p, s, _ in shown if s >= 0]
    span = shown[-1][0] - shown[0][0]
    repeats = sum(1 for _, _, r in shown if r)
    return {"cpu_pct": 100 * (c1 - c0) / (t1 - t0),
            "av_spread_ms": percentile(offsets, 90) - percentile(offsets, 10),
            "av_median_ms": statistics.median(offsets),
            # Pictures passed over, and pictures not decoded (the one before stood in).
            "skipped": max(0, round(span / fd) + 1 - len(shown)) + repeats,
            "shown": len(shown), "rect": rect}


def size_results(results, prefix, rect):
    if rect:
        results[f"{prefix}_picture_width"] = rect[2]
        results[f"{prefix}_picture_height"] = rect[3]


def measure_cpu(binary, path, seconds, cpus, rounds):
    """Rounds of Lumivex, then mpv (default output, then --vo=x11) with its
    window at the size of Lumivex's picture; medians over the rounds."""
    screen = Screen()
    fd = frame_duration(path)
    runs = {"lumivex": [], "mpv": [], "mpv_x11": []}
    size = None
    for _ in range(rounds):
        ours = lumivex_playback(binary, path, seconds, cpus, fd, screen)
        runs["lumivex"].append(ours)
        if size is None and ours["rect"]:
            size = ours["rect"][2], ours["rect"][3]
        if size is None:
            sys.stderr.write("Lumivex's picture frame not found on screen: mpv at its own size\n")
        runs["mpv"].append(mpv_playback(path, seconds, cpus, fd, screen, size, None))
        runs["mpv_x11"].append(mpv_playback(path, seconds, cpus, fd, screen, size, "x11"))
    results = {}
    for who, done in runs.items():
        for key in ("cpu_pct", "av_spread_ms", "av_median_ms", "skipped", "shown"):
            values = [r[key] for r in done if key in r]
            if values:
                results[f"{who}_{key}"] = statistics.median(values)
        for key, value in [(f"{who}_cpu_pct_round{i + 1}", r["cpu_pct"]) for i, r in enumerate(done)]:
            results[key] = value
        size_results(results, who, done[0]["rect"])
    results["frames_expected"] = seconds / fd
    return results


def measure_space(binary, path, runs):
    screen = Screen()
    ours, ref = [], []
    for _ in range(runs):
        lv = Lumivex(binary, path)
        try:
            found = wait_for_picture(screen, time.monotonic() + 30, lv.proc)
            if not found:
                sys.exit("Lumivex showed no picture")
            window = window_of(lv.proc.pid)
            time.sleep(1.5)  # settled: loading and analysis done
            focus(window)
            x0, w, ys = picture_rows(screen, found[1])
            before = screen.rows(ys, x0, w)
            t0 = time.monotonic()
            screen.key(0x20)
            while time.monotonic() - t0 < 5:
                if changed(before, screen.rows(ys, x0, w)):
                    ours.append(1000 * (time.monotonic() - t0))
                    break
        finally:
            lv.stop()
        mpv = Mpv(path, paused=True)
        try:
            found = wait_for_picture(screen, time.monotonic() + 20, mpv.proc)
            if not found:
                sys.exit("mpv showed no picture")
            time.sleep(1.5)
            x0, w, ys = picture_rows(screen, found[1])
            before = screen.rows(ys, x0, w)
            t0 = time.monotonic()
            mpv.command("set_property", "pause", False)
            while time.monotonic() - t0 < 5:
                if changed(before, screen.rows(ys, x0, w)):
                    ref.append(1000 * (time.monotonic() - t0))
                    break
        finally:
            mpv.stop()
    return {"lumivex_space_ms": statistics.median(ours) if ours else float("nan"),
            "lumivex_space_max_ms": max(ours) if ours else float("nan"),
            "mpv_space_ms": statistics.median(ref) if ref else float("nan")}


def measure_first(binary, path, runs):
    """Process start to first picture, mpv's window at the size of
    Lumivex's picture (read off the screen in the first run)."""
    screen = Screen()
    ours, ref = [], []
    results = {}
    size = None
    for _ in range(runs):
        t0 = time.monotonic()
        lv = Lumivex(binary, path)
        try:
            found = wait_for_picture(screen, t0 + 30, lv.proc)
            ours.append(1000 * (found[0] - t0) if found else float("nan"))
            if found and size is None:
                rect = settled_picture_rect(screen)
                size_results(results, "lumivex", rect)
                size = (rect[2], rect[3]) if rect else None
        finally:
            lv.stop()
        time.sleep(0.3)
        t0 = time.monotonic()
        mpv = Mpv(path, paused=True, size=size)
        try:
            found = wait_for_picture(screen, t0 + 30, mpv.proc)
            ref.append(1000 * (found[0] - t0) if found else float("nan"))
            if found and "mpv_picture_width" not in results:
                size_results(results, "mpv", settled_picture_rect(screen))
        finally:
            mpv.stop()
        time.sleep(0.3)
    results.update({"lumivex_first_ms": statistics.median(ours), "lumivex_first_max_ms": max(ours),
                    "mpv_first_ms": statistics.median(ref)})
    return results


def new_pictures(binary, path, seconds, cpus):
    """New pictures per second of play, counted on screen (NumberWatch); the
    player's own A/V probe lines give how far the picture is behind the
    sound, and their count of new pictures (a picture standing in for one
    not decoded is not new) is kept beside the screen's."""
    lv = Lumivex(binary, path, cpus=cpus, probe=True)
    try:
        if not wait_for_picture(Screen(), time.monotonic() + 30, lv.proc):
            sys.exit("Lumivex showed no picture")
        window = window_of(lv.proc.pid)
        time.sleep(1.0)
        screen = Screen()
        watch = watch_numbers(screen, path)
        if not watch:
            sys.exit("Lumivex's picture frame not found on screen")
        focus(window)
        screen.key(0x20)
        t_play = pressed = time.monotonic()
        while not any("A/V shown" in l for l in lv.lines()):
            if time.monotonic() - pressed > 3 and not any("Audio engine started" in l for l in lv.lines()):
                focus(window)
                screen.key(0x20)
                pressed = time.monotonic()
            if time.monotonic() - t_play > 30:
                sys.exit("Lumivex did not start playing")
            time.sleep(0.05)
        time.sleep(1.0)
        start_line = len(lv.lines())
        count, span, still = count_new_pictures(watch, seconds)
        lines = lv.lines()[start_line:]
    finally:
        lv.stop()
    shown = [l for l in lines if "A/V shown" in l]
    fresh = sum(1 for l in shown if "repeated=0" in l)
    offsets = []
    for line in shown:
        m = re.search(r"picture=([\d.]+) sound=(-?[\d.]+)", line)
        if m and float(m.group(2)) >= 0:
            offsets.append(float(m.group(2)) - float(m.group(1)))
    return {"per_s": count / span, "probe_per_s": fresh / span, "still_ms": 1000 * still,
            "behind_ms": 1000 * statistics.median(offsets) if offsets else float("nan"), "rect": watch.rect}


# mpv at its best on a machine slower than the file: --vo=x11 (under Xvfb
# its default GPU output renders in software: 7.9 against 8.9 pictures a
# second on two cores, 4K HEVC; --framedrop=decoder+vo gained nothing), and
# no on-screen display over the picture (the watched number lies under it).
MPV_SLOW_OPTIONS = ["--osd-level=0"]


def mpv_pictures(path, seconds, cpus, size=None):
    """mpv --vo=x11 (its window at `size`): new pictures per second of
    play, counted on screen as the player's are; its own counters (frames
    played less those it dropped) kept beside."""
    mpv = Mpv(path, paused=False, cpus=cpus, vo="x11", size=size, extra=MPV_SLOW_OPTIONS)
    try:
        if not wait_for_picture(Screen(), time.monotonic() + 20, mpv.proc):
            sys.exit("mpv showed no picture")
        time.sleep(2.0)
        screen = Screen()
        watch = watch_numbers(screen, path)
        if not watch:
            sys.exit("mpv's picture frame not found on screen")

        def counters():
            frame = mpv.command("get_property", "estimated-frame-number") or 0
            drops = (mpv.command("get_property", "frame-drop-count") or 0) + \
                (mpv.command("get_property", "decoder-frame-drop-count") or 0)
            return frame, drops
        f0, d0 = counters()
        count, span, still = count_new_pictures(watch, seconds)
        f1, d1 = counters()
        behind = mpv.command("get_property", "avsync")
    finally:
        mpv.stop()
    return {"per_s": count / span, "counters_per_s": max(0, (f1 - f0) - (d1 - d0)) / span,
            "still_ms": 1000 * still, "behind_ms": 1000 * behind if behind is not None else float("nan"), "rect": watch.rect}


def measure_pace(binaries, path, seconds, cpus, rounds):
    """Rounds of every player and mpv, the order turned round every other
    round so that none always runs first."""
    names = [f"lumivex{i}" for i in range(len(binaries))] + ["mpv_x11"]
    runs = {who: [] for who in names}
    size = None
    for r in range(rounds):
        order = names if r % 2 == 0 else names[::-1]
        for who in order:
            if who == "mpv_x11":
                runs[who].append(mpv_pictures(path, seconds, cpus, size))
                continue
            runs[who].append(new_pictures(binaries[int(who[len("lumivex"):])], path, seconds, cpus))
            rect = runs[who][-1]["rect"]
            size = size or (rect and (rect[2], rect[3]))
    results = {"file_per_s": 1 / frame_duration(path)}
    if size:
        results["picture_size"] = f"{size[0]}x{size[1]}"
    for who, done in runs.items():
        for key in ("per_s", "behind_ms", "probe_per_s", "counters_per_s"):
            values = [r[key] for r in done if key in r]
            if values:
                results[f"{who}_{key}"] = statistics.median(values)
        # The longest stand-still is the worst of the rounds, not their median.
        stills = [r["still_ms"] for r in done if "still_ms" in r]
        if stills:
            results[f"{who}_still_ms"] = max(stills)
        results[f"{who}_per_s_all"] = " ".join(f"{r['per_s']:.1f}" for r in done)
    return results


def paused_and_watched(screen, proc, window, path, play_first):
    """The player's picture settled on screen and its window focused; with
    `play_first`, played that long and paused. Its NumberWatch, or None."""
    found = wait_for_picture(screen, time.monotonic() + 30, proc)
    if not found:
        return None
    time.sleep(1.5)  # settled: loading and analysis done
    focus(window)
    watch = watch_numbers(screen, path)
    if not watch:
        return None
    if play_first > 0:
        before = watch.look()
        screen.key(0x20)
        t = time.monotonic()
        while not watch.differs(before, watch.look()):
            if time.monotonic() - t > 10:
                return None
            time.sleep(0.002)
        time.sleep(play_first)
        screen.key(0x20)
        time.sleep(1.5)  # paused and settled
    return watch


def step_then_play(screen, proc, window, path, follow=2.0, keys=".", play_first=0.0):
    """In a paused player's focused window: the step keys of `keys` ("." and
    ","), each once the picture of the one before is on screen, and, once
    the last one's picture is on screen, Space at once. The seconds from
    Space to the first new picture, and the new pictures in the `follow`
    seconds after it (NumberWatch). With `play_first`, the player plays
    that long and pauses first."""
    watch = paused_and_watched(screen, proc, window, path, play_first)
    if not watch:
        return None
    for key in keys:
        before = watch.look()
        screen.key(ord(key))  # the keysyms of "." and "," are their codes
        t = time.monotonic()
        while True:
            now = watch.look()
            if watch.differs(before, now):
                break
            if time.monotonic() - t > 10:
                return None
            time.sleep(0.002)
        time.sleep(0.05)  # the step's picture drawn whole
    before = watch.look()
    screen.key(0x20)
    t0 = time.monotonic()
    first = None
    while time.monotonic() - t0 < 10:
        if watch.differs(before, watch.look()):
            first = time.monotonic() - t0
            break
        time.sleep(0.002)
    if first is None:
        return None
    count, _, _ = count_new_pictures(watch, follow)
    return first, count, watch.rect


def alternating_rounds(binaries, path, runs, cpus, mpv_options, measure):
    """Rounds of every player and mpv --vo=x11 with `mpv_options` (its window
    at the size of the players' picture), the order turned round every other
    round: yields (name, result) for each run `measure(proc, window)` gave a
    result for; a result's last item is the picture's rectangle."""
    names = [f"lumivex{i}" for i in range(len(binaries))] + ["mpv"]
    size = None
    for n in range(runs):
        for who in (names if n % 2 == 0 else names[::-1]):
            if who == "mpv":
                player = Mpv(path, paused=True, cpus=cpus, vo="x11", size=size, extra=mpv_options)
            else:
                player = Lumivex(binaries[int(who[len("lumivex"):])], path, cpus=cpus)
            try:
                window = window_of(player.proc.pid)
                r = measure(player.proc, window) if window else None
            finally:
                player.stop()
            if r:
                if who != "mpv" and size is None:
                    size = r[-1][2], r[-1][3]
                yield who, r
            time.sleep(0.3)


def measure_stepplay(binaries, path, runs, cpus, keys=".", play_first=0.0):
    """Rounds of every player and mpv --vo=x11 (its window at the size of
    the players' picture), the order turned round every other round. With
    step keys other than one ".", the pictures left out in the first second
    after the first new one: the file's pictures of that second less the
    new ones seen in it (the first one among them)."""
    screen = Screen()
    names = [f"lumivex{i}" for i in range(len(binaries))] + ["mpv"]
    firsts = {who: [] for who in names}
    follows = {who: [] for who in names}
    left_out = {who: [] for who in names}
    per_second = round(1 / frame_duration(path))
    follow = 1.0 if keys != "." else 2.0
    size = None
    for who, r in alternating_rounds(binaries, path, runs, cpus, MPV_SLOW_OPTIONS,
                                     lambda proc, window: step_then_play(screen, proc, window, path, follow, keys,
                                                                         play_first)):
        firsts[who].append(1000 * r[0])
        follows[who].append(r[1])
        left_out[who].append(max(0, per_second - (1 + r[1])))
        if who != "mpv" and size is None:
            size = r[2][2], r[2][3]
    results = {"picture_size": f"{size[0]}x{size[1]}"} if size else {}
    for who in firsts:
        v = firsts[who]
        results[f"{who}_first_ms"] = statistics.median(v) if v else float("nan")
        results[f"{who}_first_ms_all"] = " ".join(f"{x:.0f}" for x in v)
        results[f"{who}_pictures_{follow:g}s"] = statistics.median(follows[who]) if follows[who] else float("nan")
        if keys != ".":
            results[f"{who}_left_out_1s"] = statistics.median(left_out[who]) if left_out[who] else float("nan")
            results[f"{who}_left_out_1s_all"] = " ".join(str(x) for x in left_out[who])
    return results


def paced_steps(screen, proc, window, path, steps, pace, play_first):
    """In a paused player's focused window, after `play_first` seconds of
    play and a pause: ". . ." (each once the picture of the one before is
    on screen), then `steps` presses of ",", each `pace` seconds after the
    picture of the one before reached the screen, as a user looking at each
    picture. The seconds from each "," to its picture on screen, and the
    picture's rectangle."""
    watch = paused_and_watched(screen, proc, window, path, play_first)
    if not watch:
        return None
    times = []
    for key in "..." + "," * steps:
        time.sleep(pace if key == "," else 0.05)
        before = watch.look()
        screen.key(ord(key))
        t = time.monotonic()
        while not watch.differs(before, watch.look()):
            if time.monotonic() - t > 10:
                return None
            time.sleep(0.001)
        if key == ",":
            times.append(time.monotonic() - t)
    return times, watch.rect


def measure_stepback(binaries, path, runs, cpus, steps, pace, play_first):
    """Rounds of every player and mpv --vo=x11 --hr-seek=yes (its "," is
    frame-back-step), the order turned round every other round: the
    key-to-picture times of every "," of paced_steps, median and p95."""
    screen = Screen()
    names = [f"lumivex{i}" for i in range(len(binaries))] + ["mpv"]
    times = {who: [] for who in names}
    for who, r in alternating_rounds(binaries, path, runs, cpus, MPV_SLOW_OPTIONS + ["--hr-seek=yes"],
                                     lambda proc, window: paced_steps(screen, proc, window, path, steps, pace,
                                                                      play_first)):
        times[who] += [1000 * x for x in r[0]]
    results = {}
    for who, v in times.items():
        results[f"{who}_step_ms_median"] = statistics.median(v) if v else float("nan")
        results[f"{who}_step_ms_p95"] = percentile(v, 95) if v else float("nan")
        results[f"{who}_steps"] = len(v)
        results[f"{who}_step_ms_all"] = " ".join(f"{x:.0f}" for x in v)
    return results


def main():
    # Both players play their sound through SDL's silent driver, paced as a
    # device would be.
    os.environ.setdefault("SDL_AUDIODRIVER", "dummy")
    what = sys.argv[1]
    binary, path = sys.argv[2], sys.argv[3]
    if what == "cpu":
        cpus = None
        if "--cpus" in sys.argv:
            cpus = sys.argv[sys.argv.index("--cpus") + 1]
        rounds = 2
        if "--rounds" in sys.argv:
            rounds = int(sys.argv[sys.argv.index("--rounds") + 1])
        results = measure_cpu(binary, path, float(sys.argv[4]), cpus, rounds)
    elif what == "space":
        results = measure_space(binary, path, int(sys.argv[4]))
    elif what == "first":
        results = measure_first(binary, path, int(sys.argv[4]))
    elif what == "stepback":
        cpus = sys.argv[sys.argv.index("--cpus") + 1] if "--cpus" in sys.argv else None
        steps = int(sys.argv[sys.argv.index("--steps") + 1]) if "--steps" in sys.argv else 3
        pace = float(sys.argv[sys.argv.index("--pace") + 1]) if "--pace" in sys.argv else 1.0
        play_first = float(sys.argv[sys.argv.index("--play-first") + 1]) if "--play-first" in sys.argv else 0.0
        results = measure_stepback(binary.split(","), path, int(sys.argv[4]), cpus, steps, pace, play_first)
    elif what in ("pace", "stepplay"):
        cpus = sys.argv[sys.argv.index("--cpus") + 1] if "--cpus" in sys.argv else None
        binaries = binary.split(",")
        if what == "pace":
            rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 2
            results = measure_pace(binaries, path, float(sys.argv[4]), cpus, rounds)
        else:
            keys = sys.argv[sys.argv.index("--keys") + 1] if "--keys" in sys.argv else "."
            if not keys or set(keys) - {".", ","}:
                sys.exit("--keys: only \".\" and \",\"")
            play_first = float(sys.argv[sys.argv.index("--play-first") + 1]) if "--play-first" in sys.argv else 0.0
            results = measure_stepplay(binaries, path, int(sys.argv[4]), cpus, keys, play_first)
    else:
        sys.exit(__doc__)
    for k, v in results.items():
        print(f"RESULT {k} {v:.1f}" if isinstance(v, float) else f"RESULT {k} {v}")


if __name__ == "__main__":
    main()
