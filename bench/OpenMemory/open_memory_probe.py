#!/usr/bin/env python3
"""Resident memory of a player window over repeated opens: two clips opened
alternately through the Open dialog (Ctrl+O, the path, Return; driven with
xdotool), the resident size read from /proc once each load has settled.
Beside it, in the same run: mpv loading the same two clips alternately over
its IPC socket ("loadfile"), paused like the player, as the reference.

  open_memory_probe.py LUMIVEX CLIP_A CLIP_B [OPENS]     (under an X display)

Prints the resident size after each open and RESULT lines:
  RESULT <who>_rss_first_mb, <who>_rss_last_mb, <who>_growth_per_open_mb
where the growth per open is the least-squares slope of the resident size
over the opens after the third (the first opens fill caches and pools).
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def settled_rss(pid, limit=10.0):
    """The resident size once it has stopped moving (three readings 0.3 s
    apart within 0.25 MB), or the last reading after `limit` seconds."""
    deadline = time.monotonic() + limit
    readings = [rss_mb(pid)]
    while time.monotonic() < deadline:
        time.sleep(0.3)
        readings.append(rss_mb(pid))
        last = readings[-3:]
        if len(last) == 3 and max(last) - min(last) <= 0.25:
            break
    return readings[-1]


def slope(values):
    n = len(values)
    if n < 2:
        return float("nan")
    mx = (n - 1) / 2
    my = sum(values) / n
    return sum((i - mx) * (v - my) for i, v in enumerate(values)) / sum((i - mx) ** 2 for i in range(n))


def xdotool(*args, timeout=20):
    return subprocess.run(["timeout", str(timeout), "xdotool", *args], capture_output=True, text=True).stdout.split()


def wait_for(check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    return None


def player_pid(proc, binary):
    """The player's process: the one started, or, when it was started through
    a wrapper (LUMIVEX_WRAPPER, e.g. heaptrack), the process running it."""
    target = os.path.realpath(binary)
    for _ in range(600):
        for pid in [proc.pid] + [int(p) for p in os.listdir("/proc") if p.isdigit()]:
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == target:
                    return pid
            except OSError:
                pass
        time.sleep(0.1)
    sys.exit("the player did not start")


def lumivex_opens(binary, clips, opens):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy", XDG_CONFIG_HOME=tempfile.mkdtemp(prefix="lumivex-config-"))
    wrapper = os.environ.get("LUMIVEX_WRAPPER", "").split()
    proc = subprocess.Popen(wrapper + [binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    pid = player_pid(proc, binary)
    sizes = []
    try:
        windows = wait_for(lambda: xdotool("search", "--onlyvisible", "--pid", str(pid)), 120)
        if not windows:
            sys.exit("no player window")
        window = windows[0]
        for n in range(opens):
            clip = clips[n % 2]
            xdotool("windowactivate", "--sync", window)
            xdotool("windowfocus", "--sync", window)
            xdotool("key", "--clearmodifiers", "ctrl+o")
            dialog = wait_for(lambda: [w for w in xdotool("search", "--onlyvisible", "--pid", str(pid))
                                       if w != window], 20)
            if not dialog:
                sys.exit(f"open {n + 1}: the Open dialog did not appear")
            xdotool("windowfocus", "--sync", dialog[-1])
            xdotool("type", "--delay", "5", clip)
            xdotool("key", "Return")
            title = "^" + os.path.basename(clip).replace(".", "\\.") + "$"
            if not wait_for(lambda: xdotool("search", "--onlyvisible", "--name", title), 30):
                sys.exit(f"open {n + 1}: the window title did not name {clip}")
            sizes.append(settled_rss(pid))
            print(f"lumivex open {n + 1}: {sizes[-1]:.1f} MB", file=sys.stderr)
    finally:
        # LUMIVEX_KILL=1 ends the player at once: a heap profiler wrapping it
        # then counts what was still allocated after the last open as leaked.
        os.kill(pid, signal.SIGKILL if os.environ.get("LUMIVEX_KILL") == "1" else signal.SIGTERM)
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return sizes


def mpv_opens(clips, opens):
    sock_path = tempfile.mktemp(prefix="mpv-ipc-")
    proc = subprocess.Popen(["mpv", "--no-config", "--really-quiet", "--no-terminal", "--ao=null", "--idle=yes",
                             "--force-window=yes", "--pause", "--keep-open=yes", f"--input-ipc-server={sock_path}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sizes = []
    try:
        conn = None
        for _ in range(1000):
            try:
                conn = socket.socket(socket.AF_UNIX)
                conn.connect(sock_path)
                break
            except OSError:
                conn = None
                time.sleep(0.01)
        if conn is None:
            sys.exit("mpv's IPC socket did not open")
        replies = conn.makefile("rb")
        for n in range(opens):
            clip = clips[n % 2]
            conn.sendall((json.dumps({"command": ["loadfile", clip, "replace"]}) + "\n").encode())
            deadline = time.monotonic() + 30
            while True:
                if time.monotonic() > deadline:
                    sys.exit(f"mpv: open {n + 1} never loaded")
                message = json.loads(replies.readline())
                if message.get("event") == "playback-restart":
                    break
            sizes.append(settled_rss(proc.pid))
            print(f"mpv open {n + 1}: {sizes[-1]:.1f} MB", file=sys.stderr)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        if os.path.exists(sock_path):
            os.unlink(sock_path)
    return sizes


def report(who, sizes):
    print(f"RESULT {who}_rss_first_mb {sizes[0]:.1f}")
    print(f"RESULT {who}_rss_last_mb {sizes[-1]:.1f}")
    print(f"RESULT {who}_growth_per_open_mb {slope(sizes[3:]):.2f}")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    binary = sys.argv[1]
    clips = [os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])]
    opens = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    if os.environ.get("LUMIVEX_ONLY") != "1":
        report("mpv", mpv_opens(clips, opens))
    report("lumivex", lumivex_opens(binary, clips, opens))


if __name__ == "__main__":
    main()
