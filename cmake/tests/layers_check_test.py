#!/usr/bin/env python3
"""The configure-time check of the source folders' order (cmake/VlxLayers.cmake),
run on small trees of its own: an include that reaches a folder listed later
is refused, however it is written; one that reaches down, stays in its folder
or sits in a test is let through."""
import os
import subprocess
import sys
import tempfile

LAYERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "VlxLayers.cmake")

# (case, {file: text}, refused)
CASES = [
    ("down by the path an include folder gives",
     {"low/include/low/base.h": "", "high/src/top.cpp": '#include "low/base.h"\n'}, False),
    ("beside the file", {"low/src/a.h": "", "low/src/a.cpp": '#include "a.h"\n'}, False),
    ("up by the path an include folder gives",
     {"high/include/high/top.h": "", "low/src/a.cpp": '#include "high/top.h"\n'}, True),
    ("up by a relative path",
     {"high/src/top.h": "", "low/src/a.cpp": '#include "../../high/src/top.h"\n'}, True),
    ("up by a bare name", {"high/src/top_only.h": "", "low/src/a.cpp": '#include "top_only.h"\n'}, True),
    ("up from a header, spaced", {"high/src/top.h": "", "low/src/a.h": '#  include  "top.h"\n'}, True),
    ("a name both folders hold", {"high/src/common.h": "", "low/src/common.h": "",
                                  "low/other/a.cpp": '#include "common.h"\n'}, False),
    ("up from a test", {"high/src/top.h": "", "low/tests/a_test.cpp": '#include "top.h"\n'}, False),
    ("nested folder listed first",
     {"low/sub/include/x/y.h": "", "low/src/a.cpp": '#include "x/y.h"\n'}, False),
]


def configure(files):
    with tempfile.TemporaryDirectory() as top:
        for path, text in files.items():
            full = os.path.join(top, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(layers LANGUAGES NONE)\n"
                    "include(%s)\nvlx_check_layers(low high)\n" % LAYERS.replace("\\", "/"))
        run = subprocess.run(["cmake", "-S", top, "-B", os.path.join(top, "build")],
                             capture_output=True, text=True)
        return run.returncode != 0, run.stdout + run.stderr


def main():
    failures = 0
    for name, files, refused in CASES:
        got, output = configure(files)
        if got != refused:
            failures += 1
            print("FAIL %s: %s, wanted %s\n%s" % (name, "refused" if got else "let through",
                                                  "refused" if refused else "let through", output[-600:]))
        elif refused and "of high, listed after it" not in " ".join(output.split()):
            failures += 1
            print("FAIL %s: refused without naming the later folder\n%s" % (name, output[-600:]))
        else:
            print("ok   %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
