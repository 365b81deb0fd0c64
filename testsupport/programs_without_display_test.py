#!/usr/bin/env python3
"""Runs every program that shows a window where it cannot: DISPLAY naming a
display no server answers, VLX_UI_BACKEND=x11 without DISPLAY, and neither
set. Each must say so on stderr and end with a failure (a script or service
manager that starts it has to see that it did not run), within a short time,
and close every error log it opened (each kind=open line has its kind=close)."""
import os
import subprocess
import sys
import tempfile

# The programs whose work is a window (build folder relative).
PROGRAMS = [
    "emulator/halvetch/Halvetch",
    "hosts/corvantis/vlx-corvantis",
    "ui/touch/gallery/vlx-gallery",
    "tools/ui/vlx-controls-sheet",
]

GUARD_SECONDS = 60


def unanswered_display():
    """A display number with no server: neither its socket file nor its abstract socket exists."""
    with open("/proc/net/unix") as f:
        listening = f.read()
    for n in range(790, 900):
        path = "/tmp/.X11-unix/X%d" % n
        if not os.path.exists(path) and path not in listening and not os.path.exists("/tmp/.X%d-lock" % n):
            return ":%d" % n
    raise RuntimeError("no free display number")


def unclosed_logs(machine):
    """The error logs of the machine folder with more kind=open lines than kind=close."""
    logs = os.path.join(machine, "logs")
    unclosed = []
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        with open(os.path.join(logs, name), errors="replace") as f:
            text = f.read()
        opened, closed = text.count(" kind=open "), text.count(" kind=close ")
        if opened != closed:
            unclosed.append("%s (%d open, %d close)" % (name, opened, closed))
    return unclosed


def main():
    build = sys.argv[1]
    nowhere = unanswered_display()
    ways = [
        ("DISPLAY=%s" % nowhere, {"DISPLAY": nowhere}, "cannot open X display"),
        ("VLX_UI_BACKEND=x11, no DISPLAY", {"VLX_UI_BACKEND": "x11"}, "no X display"),
        ("neither DISPLAY nor VLX_UI_BACKEND", {}, "no X display (DISPLAY is not set)"),
    ]
    failures = 0
    for program in PROGRAMS:
        path = os.path.join(build, program)
        name = os.path.basename(program)
        for label, settings, said in ways:
            with tempfile.TemporaryDirectory() as machine:
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "VLX_UI_BACKEND")}
                env.update(settings, VLX_MACHINE_DIR=machine)
                try:
                    run = subprocess.run([path], cwd=machine, env=env, capture_output=True, text=True,
                                         errors="replace", timeout=GUARD_SECONDS)
                except subprocess.TimeoutExpired:
                    print("FAIL %s (%s): still running after %d s" % (name, label, GUARD_SECONDS))
                    failures += 1
                    continue
                unclosed = unclosed_logs(machine)
            faults = []
            if unclosed:
                faults.append("opened and never closed: %s" % ", ".join(unclosed))
            if run.returncode == 0:
                faults.append("exit 0")
            if said not in run.stderr:
                faults.append("stderr does not say %r: %r" % (said, run.stderr[:300]))
            if faults:
                failures += 1
                print("FAIL %s (%s): %s" % (name, label, "; ".join(faults)))
            else:
                print("ok   %s (%s): exit %d" % (name, label, run.returncode))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
