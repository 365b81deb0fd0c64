#!/usr/bin/env python3
"""Runs every command of the README as written, as a newcomer would after
./demo.sh: first demo.sh itself (short, in a machine folder and output folder
of its own, on this build without building), then each command of the README's indented blocks, in README
order, in a scratch folder that stands for the clone (its top-level folders
link to the source tree, build/<preset> to this build), so that out/ is the
scratch folder's. A command must exit 0; one that runs until it is stopped (a
program on a display, the emulator) must still run after a few seconds, and
is then ended. Programs on a display get an Xvfb of their own.

    readme_commands_test.py SOURCE_DIR BUILD_DIR"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

from vlxtest_xvfb import start_xvfb

# Commands that run until they are stopped: (pattern, seconds they must stay up).
RUN_UNTIL_STOPPED = [
    (re.compile(r"vlx-serrat\b"), 2),
    (re.compile(r"vlx-gallery(?!.*--snapshot)"), 2),
    (re.compile(r"vlx-corvantis\b"), 2),
    (re.compile(r"halvetch/demo\.sh\s*$"), 4),
]
# The README's two top commands: demo.sh runs first (below); test.sh is the whole suite.
SKIPPED = [re.compile(r"^\./test\.sh\b"), re.compile(r"^\./demo\.sh\b")]
STEP_SECONDS = 240
READY_SECONDS = 60  # for a program started in the background to say it is ready


def pass_on(stream, ready):
    """Prints a background program's output as it comes; sets ready at its first line."""
    for line in stream:
        print(line, end="", flush=True)
        ready.set()
    ready.set()


def readme_commands(path):
    """The commands of the README's indented blocks, continuation lines joined, comments dropped."""
    commands, pending = [], ""
    in_block = False
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("    ") and (in_block or not line.strip().startswith("-")):
                in_block = True
                text = line[4:]
                if pending:
                    text = pending + " " + text.strip()
                    pending = ""
                if text.rstrip().endswith("\\"):
                    pending = text.rstrip()[:-1].rstrip()
                    continue
                text = re.sub(r"\s+#\s.*$", "", text).rstrip()
                if text and not text.startswith("#"):
                    commands.append(text)
            elif line.strip() == "":
                continue
            else:
                in_block = False
    return commands


def readme_demo_sample(path):
    """The lines of the README's sample of a passed demo (its ```text block), but "..." and blank lines."""
    with open(path) as f:
        text = f.read()
    start = text.index("```text", text.index("A successful `./demo.sh` ends like this")) + len("```text")
    block = text[start:text.index("```", start)]
    return [l for l in block.splitlines() if l.strip() not in ("", "...")]


def sample_lines_not_seen(sample, output):
    """The sample lines no line of the output has the shape of: the same words, any
    numbers where the sample has numbers, any path where it has "/…/"."""
    seen = output.splitlines()
    missing = []
    for line in sample:
        pattern = ""
        for part in re.split(r"(\d+(?:\.\d+)?|/…/\S*)", line):
            if re.fullmatch(r"\d+(?:\.\d+)?", part):
                pattern += r"\d+(?:\.\d+)?"
            elif part.startswith("/…/"):
                pattern += r"/\S*"
            else:
                pattern += re.escape(part)
        if not any(re.fullmatch(pattern, l) for l in seen):
            missing.append(line)
    return missing


def end_group(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    preset = os.path.basename(build)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vlx-readme-") as scratch:
        for entry in os.listdir(source):
            if entry not in ("build", "out") and not entry.startswith("."):
                os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
        os.makedirs(os.path.join(scratch, "build"))
        os.symlink(build, os.path.join(scratch, "build", preset))
        # The README's commands name build/default: in another preset's run they use this build.
        if preset != "default":
            os.symlink(build, os.path.join(scratch, "build", "default"))
        xvfb, display = start_xvfb()
        env = dict(os.environ, DISPLAY=display, HOME=scratch, VLX_MACHINE_DIR=os.path.join(scratch, "out", "machine"),
                   VLX_DEMO_OUT=os.path.join(scratch, "out", "demo"), VLX_DEMO_PRESET=preset, VLX_DEMO_BUILT="1",
                   VLX_DEMO_SECONDS="2", VLX_LIVE_SECONDS="4", VLX_LIVE_SPEED="1")
        env.pop("XDG_STATE_HOME", None)
        background = []
        try:
            demo = subprocess.run(["sh", os.path.join(source, "demo.sh")], env=env, capture_output=True, text=True,
                                  errors="replace", timeout=900)
            print("== ./demo.sh: exit %d\n%s%s" % (demo.returncode, demo.stdout[-3000:], demo.stderr[-3000:]))
            # A machine too busy for real time gives a dirty clip (the road's own matter); the demo
            # must then say so in plain words. Any other failure fails the test.
            busy = ("Demo FAILED: the whole road (vlx-live) (" in demo.stdout and
                    "because this machine was too busy" in demo.stderr)
            if busy:
                print("NOTE ./demo.sh: the machine was too busy for real time, and the demo said so")
            elif demo.returncode != 0 or "Demo passed" not in demo.stdout:
                failures.append("./demo.sh (exit %d)" % demo.returncode)
            else:
                # The README's sample of a passed demo is what a run prints.
                for line in sample_lines_not_seen(readme_demo_sample(os.path.join(source, "README.md")), demo.stdout):
                    failures.append("the README's demo sample line %r is not what ./demo.sh prints" % line)
            env.pop("VLX_MACHINE_DIR")
            prelude = []  # the README's assignments hold for the commands after them
            for command in readme_commands(os.path.join(source, "README.md")):
                if any(p.search(command) for p in SKIPPED):
                    continue
                if re.match(r"^(export\s+)?[A-Za-z_]+=\S*$", command):
                    prelude.append(command)
                    continue
                script = "\n".join(prelude + [command])
                stay = next((s for p, s in RUN_UNTIL_STOPPED if p.search(command)), None)
                print("== %s" % command, flush=True)
                if command.endswith("&"):
                    p = subprocess.Popen(["sh", "-c", script + "\nwait"], cwd=scratch, env=env, start_new_session=True,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
                    background.append(p)
                    # A reader goes on after the program's first line (it says it is ready), as the
                    # README's reader does; the rest of its output is passed on.
                    ready = threading.Event()
                    threading.Thread(target=pass_on, args=(p.stdout, ready), daemon=True).start()
                    if not ready.wait(READY_SECONDS):
                        failures.append("%s: said nothing within %d s" % (command, READY_SECONDS))
                    continue
                if stay is not None:
                    p = subprocess.Popen(["sh", "-c", script], cwd=scratch, env=env, start_new_session=True,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
                    time.sleep(stay)
                    alive = p.poll() is None
                    end_group(p)
                    out = p.stdout.read()
                    print(out[-2000:])
                    if not alive:
                        failures.append("%s: ended (exit %s) instead of running" % (command, p.returncode))
                    continue
                try:
                    run = subprocess.run(["sh", "-c", script], cwd=scratch, env=env, capture_output=True, text=True,
                                         errors="replace", timeout=STEP_SECONDS, start_new_session=True)
                except subprocess.TimeoutExpired:
                    failures.append("%s: still running after %d s" % (command, STEP_SECONDS))
                    continue
                print(run.stdout[-2000:] + run.stderr[-2000:])
                if run.returncode != 0:
                    failures.append("%s: exit %d: %s" % (command, run.returncode, run.stderr.strip()[-400:]))
        finally:
            for p in background:
                end_group(p)
            machine = os.path.join(scratch, "out", "machine")
            subprocess.run([os.path.join(build, "tools", "sc", "vlx-sc"), "shutdown"],
                           env=dict(env, VLX_MACHINE_DIR=machine), capture_output=True)
            xvfb.terminate()
            xvfb.wait()
    for f in failures:
        print("FAIL %s" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
