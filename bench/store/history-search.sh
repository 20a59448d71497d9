#!/usr/bin/env bash
# `tarnwick-cli history --search` at the cap (2,000 items of 200 words) against a plain Python
# json.load and case-folded search of the same file, in the same run. Prints medians and ratio.
set -euo pipefail
bin=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-7}
root=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/data/Tarnwick" "$root/config/Tarnwick"
python3 - "$root/data/Tarnwick/history.json" <<'PY'
import json, random, sys, time, uuid
random.seed(7)
words = "so I think we should go to the store call Sam about the project café because".split()
now = time.time() - 978307200
items = []
for i in range(2000):
    text = " ".join(random.choice(words) for _ in range(200))
    items.append({"app": "Kate", "cleaned": text, "date": now - i * 60, "id": str(uuid.uuid4()).upper(), "raw": text})
json.dump(items, open(sys.argv[1], "w"), separators=(",", ":"))
PY
file="$root/data/Tarnwick/history.json"
query="CAFÉ BECAUSE"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Wall and CPU (user + system) milliseconds of one run, from bash's own timer.
timed() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}' <<<"$t"
}
cli=() py=()
for _ in $(seq "$runs"); do
  cli+=("$(timed env XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" "$bin/tarnwick-cli" history --search "$query")")
  py+=("$(timed python3 -c 'import json,sys
q=sys.argv[2].casefold()
items=json.load(open(sys.argv[1]))
print(sum(1 for i in items if q in i["cleaned"].casefold() or q in i["raw"].casefold() or q in i["app"].casefold()))' "$file" "$query")")
done
cw=$(printf '%s\n' "${cli[@]}" | cut -d' ' -f1 | median); cc=$(printf '%s\n' "${cli[@]}" | cut -d' ' -f2 | median)
pw=$(printf '%s\n' "${py[@]}" | cut -d' ' -f1 | median); pc=$(printf '%s\n' "${py[@]}" | cut -d' ' -f2 | median)
echo "history --search, 2000 items of 200 words ($(du -h "$file" | cut -f1)), median of $runs runs (wall / CPU):"
echo "  tarnwick-cli  ${cw} ms / ${cc} ms"
echo "  python3       ${pw} ms / ${pc} ms"
awk -v cw="$cw" -v pw="$pw" -v cc="$cc" -v pc="$pc" \
  'BEGIN { if (pw > 0 && pc > 0) printf "  ratio         %.2f wall, %.2f CPU\n", cw / pw, cc / pc }'
