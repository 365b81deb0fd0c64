#!/usr/bin/env python3
"""Runs every program of the build and every script a person runs (programs.list,
written by CMake) with -h,
--help and an unknown option, each in an empty machine folder, home and working
folder: help is the usage on stdout with exit 0, an unknown option the usage on
stderr with exit 2, and neither may create anything (no machine folder, no
registry, no output) nor run the program's work."""
import os
import subprocess
import sys
import tempfile

# Generous: a program that answers never comes near it; one that starts its work instead may never end.
GUARD_SECONDS = 60

CASES = [
    # (arguments, exit code, stream with the usage, the other stream must be empty)
    (["--help"], 0, "stdout", False),
    (["-h"], 0, "stdout", False),
    (["--no-such-option"], 2, "stderr", True),
]


def created(root):
    found = []
    for folder, dirs, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in dirs + files]
    return found


def check(command, args, code, stream, other_empty):
    with tempfile.TemporaryDirectory() as top:
        places = {name: os.path.join(top, name) for name in ("machine", "home", "cwd")}
        for path in places.values():
            os.mkdir(path)
        env = dict(os.environ, VLX_MACHINE_DIR=places["machine"], HOME=places["home"])
        env.pop("XDG_STATE_HOME", None)
        try:
            run = subprocess.run(command + args, cwd=places["cwd"], env=env, capture_output=True,
                                 text=True, errors="replace", timeout=GUARD_SECONDS)
        except subprocess.TimeoutExpired:
            return ["did not answer within %d s: it runs instead of answering" % GUARD_SECONDS]
        faults = []
        if run.returncode != code:
            faults.append("exit %d, wanted %d" % (run.returncode, code))
        out = {"stdout": run.stdout, "stderr": run.stderr}
        if "usage" not in out[stream].lower():
            faults.append("no usage on %s" % stream)
        other = "stderr" if stream == "stdout" else "stdout"
        if stream == "stdout" and run.stderr.strip():
            faults.append("writes to stderr: %r" % run.stderr[:200])
        if other_empty and out[other].strip():
            faults.append("writes to %s: %r" % (other, out[other][:200]))
        for name, path in places.items():
            made = created(path)
            if made:
                faults.append("created in the %s folder: %s" % (name, ", ".join(sorted(made)[:5])))
        return faults


def main():
    entries = []
    with open(sys.argv[1]) as listing:
        for line in listing:
            kind, _, path = line.rstrip("\n").partition(" ")
            if kind:
                entries.append([kind, path] if kind in ("python3", "sh") else [path])
    if not entries:
        print("FAIL: no programs listed in %s" % sys.argv[1])
        return 1
    failures = 0
    for command in entries:
        name = os.path.basename(command[-1])
        if not os.path.exists(command[-1]):
            print("FAIL %s: %s is not built" % (name, command[-1]))
            failures += 1
            continue
        for args, code, stream, other_empty in CASES:
            faults = check(command, args, code, stream, other_empty)
            label = "%s %s" % (name, " ".join(args))
            if faults:
                failures += 1
                print("FAIL %s: %s" % (label, "; ".join(faults)))
            else:
                print("ok   %s" % label)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
