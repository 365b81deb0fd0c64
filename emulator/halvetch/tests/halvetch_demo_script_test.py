#!/usr/bin/env python3
"""emulator/halvetch/demo.sh ended by a signal while the manager runs its
services, as a person ends it with Ctrl-C or kill: nothing of its machine
folder may stay behind (no manager, vlx-scm, service or operator stand-in
process, no status memory of the emulator, no temporary folder), and the exit
code tells the signal.

    halvetch_demo_script_test.py SOURCE_DIR BUILD_DIR"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testsupport"))
from vlxtest_terminal import popen_from_terminal  # noqa: E402
from vlxtest_xvfb import start_xvfb  # noqa: E402


def machine_processes(machine):
    """(pid, program) of every process whose machine folder is `machine`."""
    found = []
    for environ in glob.glob("/proc/[0-9]*/environ"):
        try:
            with open(environ, "rb") as f:
                if ("VLX_MACHINE_DIR=%s" % machine).encode() not in f.read().split(b"\0"):
                    continue
            with open(environ.replace("environ", "cmdline"), "rb") as f:
                found.append((environ.split("/")[2], f.read().split(b"\0")[0].decode(errors="replace")))
        except OSError:
            continue
    return found


def wait_for(what, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(0.1)
    return what()


def run_case(source, build, display, sig, failures):
    name = signal.Signals(sig).name
    env = dict(os.environ, DISPLAY=display, VLX_BUILD=build)
    env.pop("VLX_MACHINE_DIR", None)
    with tempfile.TemporaryFile("w+") as out:
        demo = popen_from_terminal(["sh", os.path.join(source, "emulator/halvetch/demo.sh")], env=env, stdout=out,
                                   stderr=subprocess.STDOUT)
        machine = memory = None
        try:
            def machine_folder():
                out.seek(0)
                m = re.search(r"^Machine folder: (\S+)$", out.read(), re.M)
                return m.group(1) if m else None

            machine = wait_for(machine_folder, 60)
            if not machine:
                failures.append("%s: the demo never named its machine folder" % name)
                return
            # The manager runs its services when it is interrupted.
            running = wait_for(lambda: sum(p.endswith("/vlx-service") for _, p in machine_processes(machine)) >= 2,
                               60)
            shm = subprocess.run([os.path.join(build, "tools/tms/vlx-tms"), "names"], env=dict(env, VLX_MACHINE_DIR=machine),
                                 capture_output=True, text=True).stdout
            memory = re.search(r"^status memory\s+(\S+)$", shm, re.M).group(1)
            if not running or not os.path.exists(memory):
                failures.append("%s: the manager never ran its services and the emulator (%s)" % (
                    name, machine_processes(machine)))
            os.kill(demo.pid, sig)
            try:
                # The manager's own stop of its services waits up to 30 s a service on a busy machine.
                code = demo.wait(timeout=150)
            except subprocess.TimeoutExpired:
                failures.append("%s: the demo was still running 150 s after the signal" % name)
                return
            left = wait_for(lambda: not machine_processes(machine), 10)
            out.seek(0)
            said = out.read()
            if code != 128 + sig:
                failures.append("%s: exit %d, wanted %d\n%s" % (name, code, 128 + sig, said))
            if not left:
                failures.append("%s: left running: %s" % (name, machine_processes(machine)))
            if os.path.exists(machine):
                failures.append("%s: left the machine folder %s" % (name, machine))
            if glob.glob(memory.rsplit(".", 1)[0] + ".*"):
                failures.append("%s: left the emulator's status memory %s" % (name, memory))
            if not any(f.startswith(name + ":") for f in failures):
                print("ok   %s ends everything of its machine folder" % name)
        finally:
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.wait()
            # What a failed case left (the services run in sessions of their own) goes with the test.
            if machine:
                subprocess.run([os.path.join(build, "tools/sc/vlx-sc"), "shutdown"],
                               env=dict(env, VLX_MACHINE_DIR=machine), capture_output=True)
                for pid, _ in machine_processes(machine):
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                if memory:
                    for f in glob.glob(memory.rsplit(".", 1)[0] + ".*"):
                        os.remove(f)
                shutil.rmtree(machine, ignore_errors=True)


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    xvfb, display = start_xvfb()
    failures = []
    try:
        for sig in (signal.SIGINT, signal.SIGTERM):
            run_case(source, build, display, sig, failures)
    finally:
        xvfb.terminate()
        xvfb.wait()
    for f in failures:
        print("FAIL %s" % f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
