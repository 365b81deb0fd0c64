#!/usr/bin/env python3
"""The first mistakes a newcomer makes, each in an empty machine folder of its
own: the program must fail with its exit code and say what failed and what to
do (in its own words below), never a bare code, a traceback or a file that
looks recorded.

    errors_say_the_fix_test.py SOURCE_DIR BUILD_DIR"""
import fcntl
import os
import subprocess
import sys
import tempfile


def cases(src, b):
    kestiva = os.path.join(b, "plugins/proxyfile/libkestiva.so")
    framework = [os.path.join(b, "hosts/framework/vlx-framework"), "--plugin", kestiva, "--clip",
                 "{tmp}/clip/proxy.mp4", "--frames", "10"]
    live = os.path.join(b, "tools/live/vlx-live")
    return [
        # (case, command, exit code, texts it prints, texts that must not be there, files that must not exist)
        ("an engine given the channel index", [os.path.join(b, "hosts/engine/vlx-engine"), "--channel", "0"], 2,
         ["channels count from 1", "vlx-channel's --channel counts from 0"], [], []),
        ("a road at 30 fps", [live, "20", "30"], 2, ["the frame rate is 29.97 or 25, not '30'"], [], []),
        ("a road at a rate that is no number", [live, "8", "foo"], 2, ["the frame rate is 29.97 or 25, not 'foo'"],
         [], []),
        ("a second road in one machine folder", [live, "8"], 1,
         ["another vlx-live runs in this machine folder ({machine}/run/vlx-live.lock is held by process"], [],
         ["{machine}/streams"]),
        ("a road without its filters registered", [live, "8"], 1,
         ["0x80004005 (Unspecified error)", "the channel host cannot load its filters",
          "they are not registered in {machine}"], [], []),
        ("a road recording a clip without its filters registered", [live, "8", "--clip", "{tmp}/clip"], 1,
         ["the channel host cannot load its filters", "they are not registered in {machine}"], ["clip dirty"],
         ["{tmp}/clip/proxy.mp4"]),
        ("a framework without a channel", framework, 1,
         ["no channel serves the proxy frame ring of channel 1 in {machine}", "start one first"], ["clip dirty"],
         ["{tmp}/clip/proxy.mp4"]),
        ("a framework that waits for a channel that never comes", framework + ["--wait-ring-ms", "300"], 1,
         ["no channel served the proxy frame ring of channel 1 in {machine} within 300 ms", "start one first"],
         ["clip dirty"], ["{tmp}/clip/proxy.mp4"]),
        ("an ancillary recording without its creator registered",
         [os.path.join(b, "tools/anc-record/vlx-anc-record"), "--rate", "5", "--lines", "1", "--scan", "2",
          os.path.join(src, "formatters/ancillary/samples/frames.bin"), "{tmp}/anc.riff"], 3,
         ["0x80040154 (Class not registered)", "Register libmorvath.so in the machine folder {machine}",
          "%s/tools/regsvr/vlx-regsvr /s %s/formatters/ancillary/libmorvath.so" % (b, b)], ["<build>"],
         ["{tmp}/anc.riff"]),
        ("an ancillary check of a missing file",
         ["python3", os.path.join(src, "formatters/ancillary/tests/anc_riff_check.py"), "{tmp}/none.riff",
          "{tmp}/none.scc"], 1, ["cannot read {tmp}/none.riff: No such file or directory"], ["Traceback"], []),
        ("a framework recording into a folder that is a file",
         [framework[0], "--plugin", kestiva, "--clip", os.path.join(src, "README.md", "proxy.mp4"), "--frames", "10"], 1,
         ["cannot write the clip folder %s: it is not a folder; nothing recorded" % os.path.join(src, "README.md")],
         ["write type", "no channel serves"], []),
        ("a correction of a missing clip document",
         [os.path.join(b, "import/mxf/vlx-mxf-correct"), "{tmp}/none.xml", "1000"], 1,
         ["{tmp}/none.xml: no such file"], ["0x80070002"], []),
    ]


def main():
    src, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    for name, command, code, said, unsaid, absent in cases(src, build):
        with tempfile.TemporaryDirectory(prefix="vlx-errors-") as tmp:
            machine = os.path.join(tmp, "machine")
            fill = lambda text: text.format(tmp=tmp, machine=machine)
            os.makedirs(os.path.join(machine, "run"), mode=0o700)
            env = dict(os.environ, VLX_MACHINE_DIR=machine, HOME=tmp)
            env.pop("XDG_STATE_HOME", None)
            held = None
            if name == "a second road in one machine folder":
                # The first road's hold, as a running vlx-live keeps it.
                held = open(os.path.join(machine, "run", "vlx-live.lock"), "w")
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            try:
                run = subprocess.run([fill(a) for a in command], cwd=tmp, env=env, capture_output=True, text=True,
                                     errors="replace", timeout=60)
            finally:
                if held:
                    held.close()
            faults = []
            if run.returncode != code:
                faults.append("exit %d, wanted %d" % (run.returncode, code))
            faults += ["does not say %r" % fill(t) for t in said if fill(t) not in run.stderr + run.stdout]
            faults += ["says %r" % t for t in unsaid if t in run.stderr + run.stdout]
            faults += ["left %s" % fill(p) for p in absent if os.path.exists(fill(p))]
            if faults:
                failures.append("%s: %s\n--- stdout\n%s--- stderr\n%s" % (name, "; ".join(faults), run.stdout,
                                                                           run.stderr))
            else:
                print("ok   %s" % name)
    for f in failures:
        print("FAIL %s" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
