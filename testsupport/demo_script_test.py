#!/usr/bin/env python3
"""demo.sh as a newcomer meets it, without building anything: a copy of the
script in a scratch clone whose `cmake` and programs are small stand-ins, so
each case shows one thing the script itself does.

- a build shows its progress, and a failed one prints the end of its log and
  where the whole log is, with exit 1;
- a second demo in a machine folder or output folder that a running demo holds
  is refused, naming the holder; a lock left by a run that is gone is taken over;
- a failed check (the road, a picture without a size, lip sync) fails the demo
  with one verdict line naming it;
- SIGTERM or SIGINT to the script alone ends the road it runs, at once, and the
  demo with one verdict line.

    demo_script_test.py SOURCE_DIR"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from vlxtest_terminal import popen_from_terminal

FAKE_CMAKE = r"""#!/bin/sh
# The build's stand-in: configuring passes; building prints ninja's step lines and fails.
echo "$*" >>"$SCRATCH/cmake.calls"
case "$1" in
  --preset) echo "-- Configuring done"; exit 0 ;;
esac
i=1
while [ $i -le 40 ]; do echo "[$i/40] Building CXX object part$i.o"; i=$((i + 1)); done
echo "FAILED: part41.o"
echo "part41.cpp:3:1: error: the compiler stand-in refuses this line"
exit 1
"""

# The road's stand-ins: vlx-live copies prepared files where the real road writes them.
FAKE_LIVE = r"""#!/bin/sh
if [ -n "${LIVE_HOLD:-}" ]; then
  # A road that runs until it is ended, and says how it ended.
  trap 'echo TERM >"$SCRATCH/road.end"; exit 143' TERM
  : >"$SCRATCH/road.started"
  i=0
  while [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  echo "ran out" >"$SCRATCH/road.end"
  exit 0
fi
clip=""
while [ $# -gt 0 ]; do [ "$1" = --clip ] && clip=$2; shift; done
mkdir -p "$clip" "$VLX_MACHINE_DIR/streams"
cp "$MEDIA/video.m4v" "$VLX_MACHINE_DIR/streams/C1_S0.m4v"
cp "$MEDIA/audio.aac" "$VLX_MACHINE_DIR/streams/C1_S0.aac"
cp "$MEDIA/$LIVE_CLIP" "$clip/proxy.mp4"
exit "$LIVE_EXIT"
"""
FAKE_DEMO = r"""#!/bin/sh
cp "$MEDIA/video.m4v" "$1/live_c1s0.m4v"
cp "$MEDIA/audio.aac" "$1/live_c1s0.aac"
"""


def write(path, text, mode=0o755):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def make_media(folder):
    """Small files ffprobe reads: a video stream, an audio stream, a movie without sound."""
    os.makedirs(folder)
    ff = ["ffmpeg", "-v", "error", "-y"]
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=25", "-c:v", "mpeg4", "-f", "m4v",
                         os.path.join(folder, "video.m4v")], check=True)
    subprocess.run(ff + ["-f", "lavfi", "-i", "sine=d=1:sample_rate=48000", "-c:a", "aac",
                         os.path.join(folder, "audio.aac")], check=True)
    subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=25", "-c:v", "mpeg4",
                         os.path.join(folder, "silent.mp4")], check=True)
    # What a broken proxy clip reads as: nothing a player knows.
    write(os.path.join(folder, "empty.mp4"), "", 0o644)


def scratch_clone(source, top):
    """A clone holding demo.sh, the lip-sync checker, a quiet set-up and the stand-ins."""
    root = os.path.join(top, "clone")
    os.makedirs(os.path.join(root, "tools"))
    shutil.copy(os.path.join(source, "demo.sh"), root)
    os.symlink(os.path.join(source, "tools", "lipsync"), os.path.join(root, "tools", "lipsync"))
    write(os.path.join(root, "tools", "setup.sh"), "#!/bin/sh\nexit 0\n")
    write(os.path.join(top, "bin", "cmake"), FAKE_CMAKE)
    build = os.path.join(root, "build", "default")
    write(os.path.join(build, "demo-filters.list"), "", 0o644)
    write(os.path.join(build, "tools", "regsvr", "vlx-regsvr"), "#!/bin/sh\nexit 0\n")
    write(os.path.join(build, "tools", "demo", "vlx-demo"), FAKE_DEMO)
    write(os.path.join(build, "tools", "live", "vlx-live"), FAKE_LIVE)
    return root


def run_demo(root, top, media, **extra):
    env = dict(os.environ, SCRATCH=top, MEDIA=media, PATH=os.path.join(top, "bin") + ":" + os.environ["PATH"],
               LIVE_CLIP="silent.mp4", LIVE_EXIT="0")
    for k in ("VLX_MACHINE_DIR", "VLX_DEMO_OUT", "VLX_DEMO_PRESET", "VLX_DEMO_BUILT"):
        env.pop(k, None)
    env.update(extra)
    return subprocess.run(["sh", os.path.join(root, "demo.sh")], env=env, capture_output=True, text=True,
                          errors="replace", timeout=120)


def expect(failures, name, run, code, out=(), err=(), not_out=()):
    faults = []
    if run.returncode != code:
        faults.append("exit %d, wanted %d" % (run.returncode, code))
    faults += ["stdout lacks %r" % t for t in out if t not in run.stdout]
    faults += ["stderr lacks %r" % t for t in err if t not in run.stderr]
    faults += ["stdout has %r" % t for t in not_out if t in run.stdout]
    if faults:
        failures.append("%s: %s\n--- stdout\n%s--- stderr\n%s" % (name, "; ".join(faults), run.stdout, run.stderr))
    else:
        print("ok   %s" % name)


def check_build(source, top, media, failures):
    root = scratch_clone(source, top)
    run = run_demo(root, top, media)
    log = os.path.join(root, "build", "default", "demo-build.log")
    expect(failures, "a failed build", run, 1,
           out=["Building build/default", "build: 50% (20 of 40 steps)", "build: 90%"],
           err=["the build failed", "error: the compiler stand-in refuses this line", "the whole build log: " + log],
           not_out=["build: done"])
    if not os.path.exists(log) or "[40/40]" not in open(log).read():
        failures.append("a failed build: %s does not hold the whole build output" % log)
    # Nothing of the run is left locked.
    for folder in ("out/machine", "out/demo"):
        if os.path.exists(os.path.join(root, folder, ".demo.lock")):
            failures.append("a failed build: %s/.demo.lock is left behind" % folder)


def check_locks(source, top, media, failures):
    root = scratch_clone(source, top)
    gone = subprocess.Popen(["true"])
    gone.wait()
    cases = [
        # (case, folder the lock is in, its pid, refused)
        ("a running demo's machine folder", "out/machine", os.getpid(), True),
        ("a running demo's output folder", "out/demo", os.getpid(), True),
        ("a lock left by a run that is gone", "out/machine", gone.pid, False),
    ]
    for name, folder, pid, refused in cases:
        shutil.rmtree(os.path.join(root, "out"), ignore_errors=True)
        calls = os.path.join(top, "cmake.calls")
        if os.path.exists(calls):
            os.remove(calls)
        lock = os.path.join(root, folder, ".demo.lock")
        write(os.path.join(lock, "pid"), "%d\n" % pid, 0o644)
        run = run_demo(root, top, media)
        built = os.path.exists(calls)
        if refused:
            expect(failures, name, run, 1, err=["another demo (process %d) is running in %s" % (pid, os.path.join(
                root, folder))])
            if built:
                failures.append("%s: the second demo built anyway" % name)
            if not os.path.exists(os.path.join(lock, "pid")) or open(os.path.join(lock, "pid")).read().strip() != str(pid):
                failures.append("%s: the refused demo took or removed the running demo's lock" % name)
        else:
            # Taken over: the demo goes on to its build (which the stand-in fails).
            expect(failures, name, run, 1, err=["the build failed"])
            if not built:
                failures.append("%s: the demo never reached its build" % name)
            if os.path.exists(lock):
                failures.append("%s: the lock is left behind" % name)


def check_verdict(source, top, media, failures):
    root = scratch_clone(source, top)
    cases = [
        # (case, vlx-live's clip, its exit code, the failed check named)
        ("the road fails", "silent.mp4", "1", "the whole road (vlx-live)"),
        ("a proxy file nothing reads", "empty.mp4", "0", "proxy.mp4 is not readable"),
        ("lip sync fails", "silent.mp4", "0", "lip sync"),
    ]
    for name, clip, live_exit, named in cases:
        run = run_demo(root, top, media, VLX_DEMO_BUILT="1", LIVE_CLIP=clip, LIVE_EXIT=live_exit)
        expect(failures, name, run, 1, out=["Demo FAILED: ", named], not_out=["Demo passed"])
        verdicts = [l for l in run.stdout.splitlines() if l.startswith(("Demo FAILED", "Demo passed"))]
        if len(verdicts) != 1 or run.stdout.rstrip().splitlines()[-1] != verdicts[0]:
            failures.append("%s: the demo does not end with one verdict line:\n%s" % (name, run.stdout))


def check_signals(source, top, media, failures):
    """kill -TERM or -INT of demo.sh alone while the road runs ends the road and the demo at once."""
    root = scratch_clone(source, top)
    for sig, code in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
        name = "demo.sh ended by %s during the road" % signal.Signals(sig).name
        for marker in ("road.started", "road.end"):
            if os.path.exists(os.path.join(top, marker)):
                os.remove(os.path.join(top, marker))
        env = dict(os.environ, SCRATCH=top, MEDIA=media, PATH=os.path.join(top, "bin") + ":" + os.environ["PATH"],
                   VLX_DEMO_BUILT="1", LIVE_HOLD="1")
        for k in ("VLX_MACHINE_DIR", "VLX_DEMO_OUT", "VLX_DEMO_PRESET"):
            env.pop(k, None)
        demo = popen_from_terminal(["sh", os.path.join(root, "demo.sh")], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        try:
            end = time.monotonic() + 60
            while not os.path.exists(os.path.join(top, "road.started")) and time.monotonic() < end:
                time.sleep(0.1)
            os.kill(demo.pid, sig)
            try:
                out, _ = demo.communicate(timeout=15)
                got = demo.returncode
            except subprocess.TimeoutExpired:
                failures.append("%s: the demo still ran 15 s after the signal" % name)
                continue
            road = open(os.path.join(top, "road.end")).read().strip() if os.path.exists(
                os.path.join(top, "road.end")) else "still running"
            faults = []
            if got != code:
                faults.append("exit %d, wanted %d" % (got, code))
            if road != "TERM":
                faults.append("the road was not ended by the demo (%s)" % road)
            # One verdict line, the last, as on every other way out.
            lines = out.rstrip().splitlines()
            verdicts = [l for l in lines if l.startswith(("Demo stopped", "Demo FAILED", "Demo passed"))]
            if len(verdicts) != 1 or not lines or not lines[-1].startswith("Demo stopped: "):
                faults.append("the demo does not end with one verdict line \"Demo stopped: ...\":\n%s" % out)
            for folder in ("out/machine", "out/demo"):
                if os.path.exists(os.path.join(root, folder, ".demo.lock")):
                    faults.append("%s/.demo.lock is left behind" % folder)
            if faults:
                failures.append("%s: %s" % (name, "; ".join(faults)))
            else:
                print("ok   %s" % name)
        finally:
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.wait()


def main():
    source = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="vlx-demo-script-") as top:
        media = os.path.join(top, "media")
        make_media(media)
        for check in (check_build, check_locks, check_verdict, check_signals):
            case_top = os.path.join(top, check.__name__)
            os.makedirs(case_top)
            check(source, case_top, media, failures)
    for f in failures:
        print("FAIL %s" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
