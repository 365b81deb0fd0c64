#!/usr/bin/env python3
"""The lip-sync checker against movies made with ffmpeg from a known signal:
in sync it passes; audio late or early by more than a frame, a missing beep or
a file without flashes fail."""
import os
import subprocess
import sys
import tempfile
import math

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lipsync_check.py")
W, H, FRAMES, RATE = 160, 120, 100, 48000
FLASHES = (30, 90)


def first_sample(frame):
    return frame * 8008 // 5  # 29.97 frames a second at 48 kHz


def make_movie(path, shift_samples=0, beeps=FLASHES, flashes=FLASHES):
    video = bytearray()
    for n in range(FRAMES):
        luma = 235 if n in flashes else 40 + (n * 3) % 120
        video += bytes([luma]) * (W * H)
    total = first_sample(FRAMES)
    pcm = bytearray(2 * total)
    for n in beeps:
        start = first_sample(n) + shift_samples
        for i in range(4800):
            s = start + i
            if 0 <= s < total:
                v = int(16000 * math.sin(2 * math.pi * 1000 * i / RATE))
                pcm[2 * s:2 * s + 2] = v.to_bytes(2, "little", signed=True)
    vpath, apath = path + ".gray", path + ".pcm"
    with open(vpath, "wb") as f:
        f.write(video)
    with open(apath, "wb") as f:
        f.write(pcm)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray", "-s", "%dx%d" % (W, H),
                    "-framerate", "30000/1001", "-i", vpath, "-f", "s16le", "-ar", str(RATE), "-ac", "1",
                    "-i", apath, "-c:v", "mpeg4", "-q:v", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
                    path], check=True)


def check(path):
    result = subprocess.run([sys.executable, CHECKER, path], stdout=subprocess.PIPE, text=True, check=False)
    return result.returncode, result.stdout


CASES = [
    # name, make_movie arguments, expected exit code, text expected in the output
    ("in sync", {}, 0, "lipsync ok: 2 flashes"),
    ("audio half a frame late", {"shift_samples": 800}, 0, "lipsync ok"),
    ("audio two frames late", {"shift_samples": 3203}, 1, "lipsync FAILED"),
    ("audio two frames early", {"shift_samples": -3203}, 1, "lipsync FAILED"),
    ("a beep missing", {"beeps": FLASHES[:1]}, 1, "has 1 beeps for 2 flashes"),
    ("no flashes", {"flashes": (), "beeps": ()}, 1, "lipsync FAILED: 0 flashes"),
    # A recording that starts two frames after a flash starts within its beep.
    ("cut within a beep", {"beeps": (-2,) + FLASHES}, 0, "lipsync ok: 2 flashes"),
    ("a flash and its beep at the start", {"beeps": (0,) + FLASHES, "flashes": (0,) + FLASHES}, 0,
     "lipsync ok: 3 flashes"),
    ("a beep without its flash after the start", {"beeps": (3,) + FLASHES}, 1, "has 3 beeps for 2 flashes"),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for k, (name, args, want_rc, want_text) in enumerate(CASES):
            path = os.path.join(folder, "case%d.mp4" % k)
            make_movie(path, **args)
            rc, out = check(path)
            if rc != want_rc or want_text not in out:
                failures += 1
                print("FAIL %s: exit %d (want %d), output:\n%s" % (name, rc, want_rc, out))
            else:
                print("ok   %s" % name)
        rc, out = check(os.path.join(folder, "missing.mp4"))
        if rc != 2:
            failures += 1
            print("FAIL missing file: exit %d\n%s" % (rc, out))
        # A movie without sound says what it lacks, not an empty reason.
        silent = os.path.join(folder, "video-only.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48", "-y", silent], check=True)
        rc, out = check(silent)
        if rc != 2 or "it has no audio stream" not in out:
            failures += 1
            print("FAIL video only: exit %d\n%s" % (rc, out))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
