#!/usr/bin/env python3
"""The configure-time one-way check (cmake/VlxOneWay.cmake), run on small
trees of its own, as the top level calls it (folders, tests free) and as a
library calls it for its areas (private headers, an allow-list, tests
checked): an include that reaches a folder listed later, or a header the
folder keeps to itself, is refused however it is written; one that reaches
down, stays in its folder, is allowed by name or sits in a free test is let
through. A header for tests only is refused to product code and let through
to tests, to the folders named for them and to the folder that makes it."""
import os
import subprocess
import sys
import tempfile

ONE_WAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "VlxOneWay.cmake")

LAYERS = "AREAS low high TESTS_FREE"
AREAS = "AREAS low mid high SHARED low mid/open.h ALLOW low/src/a.cpp>high/src/pending.h"
TESTING = "AREAS low support high bench TESTS_FREE TESTING support low/include/low/hooks.h TESTING_AREAS support bench"
LATER = "of high, listed after it"
PRIVATE = "a header private to mid"
TESTS_ONLY = "a header only tests may include"

# (case, call, {file: text}, the refusal's words or None when let through)
CASES = [
    ("down by the path an include folder gives", LAYERS,
     {"low/include/low/base.h": "", "high/src/top.cpp": '#include "low/base.h"\n'}, None),
    ("beside the file", LAYERS, {"low/src/a.h": "", "low/src/a.cpp": '#include "a.h"\n'}, None),
    ("up by the path an include folder gives", LAYERS,
     {"high/include/high/top.h": "", "low/src/a.cpp": '#include "high/top.h"\n'}, LATER),
    ("up by a relative path", LAYERS,
     {"high/src/top.h": "", "low/src/a.cpp": '#include "../../high/src/top.h"\n'}, LATER),
    ("up by a bare name", LAYERS, {"high/src/top_only.h": "", "low/src/a.cpp": '#include "top_only.h"\n'}, LATER),
    ("up from a header, spaced", LAYERS, {"high/src/top.h": "", "low/src/a.h": '#  include  "top.h"\n'}, LATER),
    ("up from a C file", LAYERS, {"high/src/top.h": "", "low/src/a.c": '#include "top.h"\n'}, LATER),
    ("a name both folders hold", LAYERS,
     {"high/src/common.h": "", "low/src/common.h": "", "low/other/a.cpp": '#include "common.h"\n'}, None),
    ("up from a free test", LAYERS, {"high/src/top.h": "", "low/tests/a_test.cpp": '#include "top.h"\n'}, None),
    ("nested folder listed first", LAYERS,
     {"low/sub/include/x/y.h": "", "low/src/a.cpp": '#include "x/y.h"\n'}, None),
    # Areas inside a library.
    ("an open area's header, relative", AREAS,
     {"low/base.h": "", "high/src/top.cpp": '#include "../../low/base.h"\n'}, None),
    ("a private header by a relative path", AREAS,
     {"mid/mid_internal.h": "", "high/src/top.cpp": '#include "../../mid/mid_internal.h"\n'}, PRIVATE),
    ("a private header by its bare name", AREAS,
     {"mid/mid_internal.h": "", "high/top.cpp": '#include "mid_internal.h"\n'}, PRIVATE),
    ("the one header a private area opens", AREAS,
     {"mid/open.h": "", "high/top.cpp": '#include "../mid/open.h"\n'}, None),
    ("up from a checked test", AREAS,
     {"high/top.h": "", "low/tests/a_test.cpp": '#include "../../high/top.h"\n'}, LATER),
    ("the allowed include", AREAS,
     {"high/src/pending.h": "", "low/src/a.cpp": '#include "../../high/src/pending.h"\n'}, None),
    ("another include of the allowed file", AREAS,
     {"high/src/pending.h": "", "high/src/other.h": "",
      "low/src/a.cpp": '#include "../../high/src/pending.h"\n#include "../../high/src/other.h"\n'}, LATER),
    ("the allowed header from another file", AREAS,
     {"high/src/pending.h": "", "low/src/b.cpp": '#include "../../high/src/pending.h"\n'}, LATER),
    ("an include that lands outside every area", AREAS,
     {"include/win/api.h": "", "low/a.cpp": '#include "../include/win/api.h"\n'}, None),
    # Headers for tests only.
    ("a test hook from product code", TESTING,
     {"low/include/low/hooks.h": "", "high/src/a.cpp": '#include "low/hooks.h"\n'}, TESTS_ONLY),
    ("a test hook from the area that makes it", TESTING,
     {"low/include/low/hooks.h": "", "low/src/hooks.cpp": '#include "low/hooks.h"\n'}, None),
    ("a test hook from a testing area", TESTING,
     {"low/include/low/hooks.h": "", "bench/b.cpp": '#include "low/hooks.h"\n'}, None),
    ("a test hook from a free test", TESTING,
     {"low/include/low/hooks.h": "", "high/tests/a_test.cpp": '#include "low/hooks.h"\n'}, None),
    ("a test hook from a checked test", "AREAS low high TESTING low/hooks.h",
     {"low/hooks.h": "", "high/tests/a_test.cpp": '#include "../../low/hooks.h"\n'}, None),
    ("the test support from product code", TESTING,
     {"support/include/sup/fixture.h": "", "high/src/a.cpp": '#include "sup/fixture.h"\n'}, TESTS_ONLY),
    ("the test support by a relative path", TESTING,
     {"support/fixture.h": "", "high/src/a.cpp": '#include "../../support/fixture.h"\n'}, TESTS_ONLY),
    ("a name a product header ends too", TESTING,
     {"support/include/sup/image.h": "", "high/include/high/image.h": "", "high/src/a.cpp": '#include "image.h"\n'},
     None),
]


def configure(call, files):
    with tempfile.TemporaryDirectory() as top:
        for path, text in files.items():
            full = os.path.join(top, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.25)\nproject(layers LANGUAGES NONE)\n"
                    "include(%s)\nvlx_check_one_way(ROOT ${CMAKE_CURRENT_SOURCE_DIR} %s)\n"
                    % (ONE_WAY.replace("\\", "/"), call))
        run = subprocess.run(["cmake", "-S", top, "-B", os.path.join(top, "build")],
                             capture_output=True, text=True)
        return run.returncode != 0, " ".join((run.stdout + run.stderr).split())


def main():
    failures = 0
    for name, call, files, refusal in CASES:
        got, output = configure(call, files)
        if got != (refusal is not None):
            failures += 1
            print("FAIL %s: %s, wanted %s\n%s" % (name, "refused" if got else "let through",
                                                  "refused" if refusal else "let through", output[-600:]))
        elif refusal and refusal not in output:
            failures += 1
            print("FAIL %s: refused without saying %r\n%s" % (name, refusal, output[-600:]))
        else:
            print("ok   %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
