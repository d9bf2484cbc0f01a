#!/usr/bin/env bash
# The FUSE mount against a local folder, in the same run: `ls -l` of a folder of 10,000
# files and `cat` of a 1 GiB file, through `VelkMacFiles mount` on a velk-service data
# folder generated here, and on a local copy of the same files. Prints each time and the
# ratio mount / local. Targets: at most 2 for the listings and the first read of downloaded
# content, at most 1.3 for a file opened before whose version has not changed.
# Usage: bench/mount_bench.sh BUILD_DIR   (built: VelkMacFiles velk-service velk-contract, and
# velk_fuse_floor for the floor: a FUSE file system answering the same listing from memory)
# BIG_MB (default 1024) sets the size of the large file, FILES (default 10000) the count.
set -euo pipefail
build=$(cd "${1:?usage: bench/mount_bench.sh BUILD_DIR}" && pwd)
big_mb=${BIG_MB:-1024}
count=${FILES:-10000}
files="$build/files/VelkMacFiles"
service="$build/tools/velk-service/velk-service"
contract="$build/tools/velk-service/velk-contract"

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-mount-bench.XXXXXX")
service_pid="" mount_pid=""
cleanup() {
  if [[ -n "$mount_pid" ]]; then kill -TERM "$mount_pid" 2>/dev/null; wait "$mount_pid" 2>/dev/null || true; fi
  if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export VELK_HOME="$work/home" VELK_KEYCHAIN=file TMPDIR="$work/tmp"
mkdir -p "$VELK_HOME" "$TMPDIR"

echo "generating $count small files and one of $big_mb MiB ..."
api="$work/data/api/velk/v1"
local_copy="$work/local"
mkdir -p "$api/files/f-big" "$local_copy/Many" "$local_copy/Big"
head -c "$((big_mb * 1024 * 1024))" /dev/urandom > "$api/files/f-big/content"
cp "$api/files/f-big/content" "$local_copy/Big/big.bin"
(cd "$local_copy/Many" && seq -f "file-%05g.txt" 1 "$count" | xargs touch)
awk -v count="$count" -v big="$((big_mb * 1024 * 1024))" 'BEGIN {
  printf "{\"files\":[{\"file_id\":\"f-big\",\"name\":\"big\",\"ext\":\"bin\",\"thread\":\"Big\",\"current\":1,\"versions\":[{\"size\":%d,\"at\":1765200000000}]}", big
  for (i = 1; i <= count; i++)
    printf ",{\"file_id\":\"f-%05d\",\"name\":\"file-%05d\",\"ext\":\"txt\",\"thread\":\"Many\",\"current\":1,\"versions\":[{\"size\":0,\"at\":1765200000000}]}", i, i
  for (i = 1; i <= count; i++)
    printf ",{\"file_id\":\"g-%05d\",\"name\":\"file-%05d\",\"ext\":\"txt\",\"thread\":\"Many2\",\"current\":1,\"versions\":[{\"size\":0,\"at\":1765200000000}]}", i, i
  print "]}"
}' > "$api/files.json"

token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$token" > "$work/token")
"$service" --data "$work/data" --port 0 --token-file "$work/token" > "$work/address" 2> "$work/service.log" &
service_pid=$!
for _ in $(seq 100); do [[ -s "$work/address" ]] && break; sleep 0.1; done
printf '%s' "$token" | "$contract" store-session > /dev/null
"$contract" set-base "$(head -n 1 "$work/address")" > /dev/null

mnt="$work/mnt"
mkdir -p "$mnt"
"$files" mount "$mnt" 2> "$work/mount.log" &
mount_pid=$!
for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || { echo "the mount did not come up:"; cat "$work/mount.log"; exit 1; }

# Seconds taken by the command, best of RUNS (default 3).
best_of() {
  local best="" start end took
  for _ in $(seq "${RUNS:-3}"); do
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [[ -z "$best" ]] || (( $(echo "$took < $best" | bc -l) )); then best=$took; fi
  done
  echo "$best"
}
once() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
report() {
  printf '%-44s mount %8.3f s   local %8.3f s   ratio %6.2f\n' "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)"
}

# The first listing of the folder fetches the catalog with it; the second first listing, of a
# folder the kernel has not seen either, finds the catalog fresh (a listing of the root fetched it).
ls_fetch=$(once ls -l "$mnt/Many")
sleep 6
ls "$mnt" > /dev/null
ls_cold=$(once ls -l "$mnt/Many2")
ls_mount=$(best_of ls -l "$mnt/Many")
ls_local=$(best_of ls -l "$local_copy/Many")
# The floor: the same listing through a FUSE file system that answers from memory.
floor="$build/bench/velk_fuse_floor"
ls_floor=""
if [[ -x "$floor" ]]; then
  mkdir -p "$work/floor"
  "$floor" "$work/floor" "$count" 2> "$work/floor.log" &
  floor_pid=$!
  for _ in $(seq 100); do mountpoint -q "$work/floor" && break; sleep 0.1; done
  ls_floor_first=$(once ls -l "$work/floor/Many")
  ls_floor=$(best_of ls -l "$work/floor/Many")
  fusermount3 -u "$work/floor" 2>/dev/null || umount "$work/floor"
  wait "$floor_pid" || true
fi
cat_local=$(best_of cat "$local_copy/Big/big.bin")
# The download on its own: one byte read fetches the whole content into the private cache.
fetch_first=$(once head -c 1 "$mnt/Big/big.bin")
# Then the first full read of that content through the mount, and reads of an unchanged
# version opened before.
cat_first=$(once cat "$mnt/Big/big.bin")
cat_mount=$(best_of cat "$mnt/Big/big.bin")
cmp -s "$mnt/Big/big.bin" "$local_copy/Big/big.bin" || { echo "the mounted file differs from the local copy"; exit 1; }

echo
report "ls -l of $count files, first, catalog fetched" "$ls_fetch" "$ls_local"
report "ls -l of $count files, first, catalog fresh" "$ls_cold" "$ls_local"
report "ls -l of $count files, listed before" "$ls_mount" "$ls_local"
if [[ -n "$ls_floor" ]]; then
  report "ls -l, in-memory FUSE floor, first" "$ls_floor_first" "$ls_local"
  report "ls -l, in-memory FUSE floor, again" "$ls_floor" "$ls_local"
fi
report "cat of $big_mb MiB, first open (download)" "$fetch_first" "$cat_local"
report "cat of $big_mb MiB, first read after download" "$cat_first" "$cat_local"
report "cat of $big_mb MiB, opened before" "$cat_mount" "$cat_local"
