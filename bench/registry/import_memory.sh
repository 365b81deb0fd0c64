#!/bin/sh
# Peak memory of "vlx-reg import" against the size of the file: a file of
# 1 KiB binary values, as an export wraps them, with and without a bad last
# line (parsing alone, nothing applied). The import should hold what it
# parsed, not the file: a few times the values' bytes, not the file's.
#   bench/registry/import_memory.sh [build/default/tools/reg/vlx-reg] [MiB of file, 40]
set -eu
tool=${1:-build/default/tools/reg/vlx-reg}
mib=${2:-40}
work=$(mktemp -d /tmp/vlxbench-regimport-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$mib" <<'PY'
import random, sys
work, mib = sys.argv[1], int(sys.argv[2])
random.seed(1)
values = mib * 1024 * 1024 // 3300
with open(work + "/big.reg", "w") as f:
    f.write("REGEDIT4\n\n")
    for v in range(values):
        if v % 20 == 0:
            f.write("[HKEY_LOCAL_MACHINE\\Software\\Bench\\Key%05d]\n" % (v // 20))
        data = bytes(random.getrandbits(8) for _ in range(16)) * 64
        text = ",".join("%02x" % b for b in data)
        parts = [text[i:i + 75].strip(",") for i in range(0, len(text), 75)]
        f.write('"V%02d"=hex:' % (v % 20) + ",\\\n  ".join(parts) + "\n")
PY
cp "$work/big.reg" "$work/bad.reg"
echo '"Broken"=dword:xyz' >> "$work/bad.reg"
printf '%-10s %10s %14s\n' file "size (MB)" "peak RSS (MB)"
for f in big bad; do
  rm -rf "$work/m"
  mkdir -m 700 "$work/m"
  rss=$(VLX_MACHINE_DIR="$work/m" /usr/bin/time -f %M "$tool" import "$work/$f.reg" 2>&1 >/dev/null | tail -1)
  printf '%-10s %10d %14d\n' "$f.reg" $(($(stat -c %s "$work/$f.reg") / 1000000)) $((rss / 1024))
done
