#!/usr/bin/env bash
# A large catalog through `VelkMacFiles serve` against velk-service: an `enumerate` of the
# working set, then one of a folder, end to end (the host's own start included), at
# 100,000 and 1,000,000 records, against a bare simdjson walk of the same catalog bytes
# (velk_json_walk). Prints both times, their ratio (target: at most 3) and the host's peak
# resident memory as a multiple of the catalog document (target: at most 3). The times are
# processor time (user and system), which a busy machine disturbs far less than wall time;
# the host's wall time is printed too. Each side runs three times and its best time counts;
# every host run starts from the same fresh settings (signed in, nothing listed yet), and
# the highest of its peaks counts.
# Usage: bench/files_serve_bench.sh BUILD_DIR   (bench preset; built: VelkMacFiles
# velk-service velk-contract velk_json_walk). SIZES (default "100000 1000000") sets the counts.
set -euo pipefail
build=$(cd "${1:?usage: bench/files_serve_bench.sh BUILD_DIR}" && pwd)
files="$build/files/VelkMacFiles"
service="$build/tools/velk-service/velk-service"
contract="$build/tools/velk-service/velk-contract"
walker="${WALKER:-$build/bench/velk_json_walk}"
for program in "$files" "$service" "$contract" "$walker"; do
  [[ -x "$program" ]] || { echo "not built: $program" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-serve-bench.XXXXXX")
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export VELK_KEYCHAIN=file TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# Runs the host with the two calls in order (the second once the first is answered) and
# prints "cpu-seconds peak-KiB answer-bytes wall-seconds". The host runs under /usr/bin/time,
# as the walk does, which takes its peak: the driver's own fork before the host starts (the
# driver's 14 MB) is no part of the host. Processor times come from the rusage of that
# /usr/bin/time (its own share is about a millisecond), to the microsecond: /usr/bin/time
# prints hundredths, too coarse for a walk of some 50 ms.
drive() {
  python3 - "$files" "$work/host.time" <<'PY'
import os, subprocess, sys, time
start = time.monotonic()
host = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", sys.argv[2], sys.argv[1], "serve"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
out = host.stdout.fileno()

# An answer read in large pieces and not kept: only its length and its end, which holds the
# error member, so that the driver takes as little of the machine as it can.
def answer():
    length, tail = 0, b""
    while True:
        piece = os.read(out, 1 << 20)
        if not piece:
            sys.exit("the host ended before answering")
        end = piece.find(b"\n")
        length += len(piece) if end < 0 else end + 1
        tail = (tail + (piece if end < 0 else piece[:end]))[-200:]
        if end >= 0:
            return length, tail

answered = 0
for call in ('{"id":1,"op":"enumerate","container":"NSFileProviderWorkingSetContainerItemIdentifier"}',
             '{"id":2,"op":"enumerate","container":"folder:Thread 7"}'):
    host.stdin.write(call.encode() + b"\n")
    host.stdin.flush()
    length, tail = answer()
    if b'"error":null' not in tail:
        sys.exit("the host answered with an error: " + tail.decode(errors="replace"))
    answered += length
host.stdin.close()
host.stdout.close()
_, status, usage = os.wait4(host.pid, 0)
took = time.monotonic() - start
peak = open(sys.argv[2]).read().split()[-1]
print(f"{usage.ru_utime + usage.ru_stime:.4f}", peak, answered, took)
PY
}

# Prints "cpu-seconds peak-KiB" of the walk, the best of three, measured as the host is.
walk() {
  python3 - "$walker" "$1" "$work/walk.time" <<'PY'
import os, subprocess, sys
best = None
for _ in range(3):
    walk = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", sys.argv[3], sys.argv[1], sys.argv[2]],
                            stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(walk.pid, 0)
    if status != 0:
        sys.exit("the walk failed")
    took = usage.ru_utime + usage.ru_stime
    best = took if best is None else min(best, took)
print(f"{best:.4f}", open(sys.argv[3]).read().split()[-1])
PY
}

for count in ${SIZES:-100000 1000000}; do
  template="$work/home-$count"
  export VELK_HOME="$template"
  mkdir -p "$VELK_HOME"
  api="$work/data-$count/api/velk/v1"
  mkdir -p "$api"
  awk -v count="$count" 'BEGIN {
    printf "{\"files\":["
    for (i = 1; i <= count; i++)
      printf "%s{\"file_id\":\"f-%07d-3c9a7e21\",\"name\":\"Report %d (final)\",\"ext\":\"pdf\",\"thread\":\"projects/Thread %d.md\",\"current\":1,\"versions\":[{\"size\":%d,\"at\":%d}]}", (i > 1 ? "," : ""), i, i, i % 1000, 1000 + i, 1765200000000 + i
    print "]}"
  }' > "$api/files.json"
  bytes=$(stat -c %s "$api/files.json")

  token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
  (umask 077 && printf '%s' "$token" > "$work/token")
  "$service" --data "$work/data-$count" --port 0 --token-file "$work/token" > "$work/address" 2> "$work/service.log" &
  service_pid=$!
  for _ in $(seq 100); do [[ -s "$work/address" ]] && break; sleep 0.1; done
  printf '%s' "$token" | "$contract" store-session > /dev/null
  "$contract" set-base "$(head -n 1 "$work/address")" > /dev/null

  read -r walk_s walk_kib <<< "$(walk "$api/files.json")"
  host_s="" host_kib=0
  for run in 1 2 3; do
    export VELK_HOME="$work/run-$count"
    rm -rf "$VELK_HOME"
    cp -a "$template" "$VELK_HOME"
    read -r took peak answer_bytes wall <<< "$(drive)"
    if [[ -z "$host_s" ]] || (( $(echo "$took < $host_s" | bc -l) )); then host_s=$took host_wall=$wall; fi
    (( peak > host_kib )) && host_kib=$peak
  done
  kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=""

  printf '%8d records (%d MB of JSON, answers %d MB): serve %7.3f s (wall %.2f s), walk %6.3f s, ratio %6.2f; ' \
    "$count" "$((bytes / 1000000))" "$((answer_bytes / 1000000))" "$host_s" "$host_wall" "$walk_s" "$(echo "$host_s / $walk_s" | bc -l)"
  printf 'peak %5d MB = %5.2f x the document (walk %d MB)\n' \
    "$((host_kib / 1024))" "$(echo "$host_kib * 1024 / $bytes" | bc -l)" "$((walk_kib / 1024))"
done
