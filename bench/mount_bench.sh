#!/usr/bin/env bash
# The FUSE mount against a local folder, in the same run, through `VelkMacFiles mount` on a
# velk-service data folder generated here, and beside the floor of any FUSE file system
# (velk_fuse_floor: listings from a table in memory, a file spliced from a local file):
#   - `ls -l` of a folder of 10,000 and of 100,000 files, first (catalog fetched on the way)
#     and again, against a local copy; targets: first at most 1.5, again at most 1.2;
#   - peak memory of the mount (VmHWM) listing 100,000 and 1,000,000 files, against the size
#     of the catalog document, and what it holds once that folder is gone; target: at most 3;
#   - `cat` of a 1 GiB file after unmounting and mounting again (version unchanged), against a
#     local copy, and the content requests it sent; target: at most 1.3, none. Measured with
#     the files in the page cache (hot: a remount within a session) and, as root, with the
#     caches dropped before each read (cold: a remount after a reboot).
# Each time is taken RUNS times (default 3; a first listing and a remount each on a fresh
# mount), each round beside its own local reference; printed as ranges over the rounds.
# Usage: bench/mount_bench.sh BUILD_DIR  (built: VelkMacFiles velk-service velk-contract velk_fuse_floor)
# LIST_COUNTS (default "10000 100000"), MEMORY_COUNTS (default "100000 1000000") and BIG_MB
# (default 1024) change the sizes; an empty list skips that part.
set -euo pipefail
build=$(cd "${1:?usage: bench/mount_bench.sh BUILD_DIR}" && pwd)
list_counts=${LIST_COUNTS-10000 100000}
memory_counts=${MEMORY_COUNTS-100000 1000000}
big_mb=${BIG_MB:-1024}
runs=${RUNS:-3}
files="$build/files/VelkMacFiles"
service="$build/tools/velk-service/velk-service"
contract="$build/tools/velk-service/velk-contract"
floor="$build/bench/velk_fuse_floor"

work=$(mktemp -d "${TMPDIR:-/tmp}/velk-mount-bench.XXXXXX")
service_pid="" mount_pid="" floor_pid=""
mnt="$work/mnt" floor_mnt="$work/floor"
stop_pid() { if [[ -n "$1" ]]; then kill -TERM "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
unmount() { stop_pid "$mount_pid"; mount_pid=""; }
floor_down() {
  if [[ -n "$floor_pid" ]]; then fusermount3 -u "$floor_mnt" 2>/dev/null || true; stop_pid "$floor_pid"; fi
  floor_pid=""
}
cleanup() {
  unmount
  floor_down
  stop_pid "$service_pid"
  rm -rf "$work"
}
trap cleanup EXIT
export VELK_HOME="$work/home" VELK_KEYCHAIN=file TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache"
mkdir -p "$VELK_HOME" "$TMPDIR" "$mnt" "$floor_mnt"
api="$work/data/api/velk/v1"
mkdir -p "$api/files"

# The catalog: folders Many and Many2 of COUNT files each, named as the service names them,
# and the big file; with a second argument "gone", without the folder Many.
write_catalog() {
  awk -v count="$1" -v gone="${2:-}" -v big="$((big_mb * 1024 * 1024))" 'BEGIN {
    printf "{\"files\":[{\"file_id\":\"f-big\",\"name\":\"big\",\"ext\":\"bin\",\"thread\":\"Big\",\"current\":1,\"versions\":[{\"size\":%d,\"at\":1765200000000}]}", big
    if (gone != "gone")
      for (i = 1; i <= count; i++)
        printf ",{\"file_id\":\"f-%07d\",\"name\":\"file-%07d\",\"ext\":\"txt\",\"thread\":\"Many\",\"state\":\"active\",\"current\":1,\"versions\":[{\"size\":0,\"at\":1765200000000}]}", i, i
    for (i = 1; i <= count; i++)
      printf ",{\"file_id\":\"g-%07d\",\"name\":\"file-%07d\",\"ext\":\"txt\",\"thread\":\"Many2\",\"state\":\"active\",\"current\":1,\"versions\":[{\"size\":0,\"at\":1765200000000}]}", i, i
    print "]}"
  }' > "$api/files.json.new"
  mv "$api/files.json.new" "$api/files.json"
}

token=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$token" > "$work/token")
"$service" --data "$work/data" --port 0 --token-file "$work/token" --log "$work/requests.log" > "$work/address" 2> "$work/service.log" &
service_pid=$!
for _ in $(seq 100); do [[ -s "$work/address" ]] && break; sleep 0.1; done
printf '%s' "$token" | "$contract" store-session > /dev/null
"$contract" set-base "$(head -n 1 "$work/address")" > /dev/null

mount_up() {
  "$files" mount "$mnt" 2>> "$work/mount.log" &
  mount_pid=$!
  for _ in $(seq 300); do mountpoint -q "$mnt" && break; sleep 0.1; done
  mountpoint -q "$mnt" || { echo "the mount did not come up:"; cat "$work/mount.log"; exit 1; }
}
floor_up() {
  "$floor" "$floor_mnt" "$@" 2>> "$work/floor.log" &
  floor_pid=$!
  for _ in $(seq 300); do mountpoint -q "$floor_mnt" && break; sleep 0.1; done
  mountpoint -q "$floor_mnt" || { echo "the floor did not come up:"; cat "$work/floor.log"; exit 1; }
}

# Seconds the command took.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
# Drops the page cache (root only), so that the next read comes from the disk.
cold() { sync; echo 3 > /proc/sys/vm/drop_caches; }
can_drop_caches() { [[ $(id -u) -eq 0 && -w /proc/sys/vm/drop_caches ]]; }

# "LOW–HIGH" of the numbers given.
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { low = $1 } { high = $1 } END { printf "%.3f–%.3f", low, high }'; }
# The ratio of each round: the numbers of the first half over those of the second half.
ratios() {
  local half=$(($# / 2)) all=("$@") out=() index
  for ((index = 0; index < half; index++)); do out+=("$(echo "${all[index]} / ${all[index + half]}" | bc -l)"); done
  range "${out[@]}"
}
# One line: what, then two series of times (each a label and an array name), and the ratios
# of the first to the second round by round.
report() {
  local what=$1 first_label=$2 second_label=$4
  local -n first_times=$3 second_times=$5
  printf '%-48s %-5s %-13s %-5s %-13s ratio %s\n' "$what" "$first_label" "$(range "${first_times[@]}")" "$second_label" \
    "$(range "${second_times[@]}")" "$(ratios "${first_times[@]}" "${second_times[@]}")"
}
peak_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }
now_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

results=()
for count in $list_counts; do
  write_catalog "$count"
  rm -rf "$work/local" && mkdir -p "$work/local/Many"
  (cd "$work/local/Many" && seq -f "file-%07g.txt" 1 "$count" | xargs touch)
  first=() again=() second=() local_first=() local_again=() floor_first=() floor_again=()
  for _ in $(seq "$runs"); do
    ls -l "$work/local/Many" > /dev/null
    mount_up
    # The first listing fetches the catalog on its way.
    first+=("$(timed ls -l "$mnt/Many")")
    local_first+=("$(timed ls -l "$work/local/Many")")
    again+=("$(timed ls -l "$mnt/Many")")
    local_again+=("$(timed ls -l "$work/local/Many")")
    # The listing of a folder the kernel has not seen, with the catalog in hand.
    second+=("$(timed ls -l "$mnt/Many2")")
    unmount
    floor_up "$count"
    floor_first+=("$(timed ls -l "$floor_mnt/Many")")
    floor_again+=("$(timed ls -l "$floor_mnt/Many")")
    floor_down
  done
  results+=("$(report "ls -l of $count files, first (catalog fetched)" mount first local local_first)")
  results+=("$(report "ls -l of $count files, first (catalog in hand)" mount second local local_first)")
  results+=("$(report "ls -l of $count files, again" mount again local local_again)")
  results+=("$(report "ls -l of $count files, first" floor floor_first local local_first)")
  results+=("$(report "ls -l of $count files, again" floor floor_again local local_again)")
done

for count in $memory_counts; do
  write_catalog "$count"
  document=$(stat -c %s "$api/files.json")
  # A fresh mount: what the last one kept (the folder gone) would answer first.
  rm -rf "$XDG_CACHE_HOME"
  mount_up
  ls -l "$mnt/Many" > /dev/null
  peak=$(peak_kb "$mount_pid")
  listed=$(now_kb "$mount_pid")
  # The folder goes on the service: once the mount has the new catalog (a look after five
  # seconds brings it) and the kernel has forgotten the folder's entries, what stays.
  write_catalog "$count" gone
  sleep 6
  ls "$mnt" > /dev/null
  sleep 3
  gone=$(now_kb "$mount_pid")
  # Taking in the new catalog holds the old one until the new one is read.
  overall=$(peak_kb "$mount_pid")
  unmount
  results+=("$(printf '%-50s peak %7.1f MB   catalog %7.1f MB   ratio %5.2f   held %7.1f MB, once the folder went %7.1f MB' \
    "memory listing $count files" "$(echo "$peak / 1024" | bc -l)" "$(echo "$document / 1048576" | bc -l)" \
    "$(echo "$peak * 1024 / $document" | bc -l)" "$(echo "$listed / 1024" | bc -l)" "$(echo "$gone / 1024" | bc -l)")")
  results+=("$(printf '%-50s peak %7.1f MB   catalog %7.1f MB   ratio %5.2f' \
    "memory listing $count files, then taking the change" "$(echo "$overall / 1024" | bc -l)" \
    "$(echo "$document / 1048576" | bc -l)" "$(echo "$overall * 1024 / $document" | bc -l)")")
done

if [[ "$big_mb" -gt 0 ]]; then
  write_catalog 10
  mkdir -p "$api/files/f-big" "$work/local/Big"
  head -c "$((big_mb * 1024 * 1024))" /dev/urandom > "$api/files/f-big/content"
  cp "$api/files/f-big/content" "$work/local/Big/big.bin"
  mount_up
  fetch_first=$(timed cat "$mnt/Big/big.bin")
  unmount
  before=$(grep -c '/files/f-big/content' "$work/requests.log" || true)
  remount=() local_hot=() again=() floor_hot=() local_cold=() remount_cold=() floor_cold=()
  for _ in $(seq "$runs"); do
    cat "$work/local/Big/big.bin" > /dev/null
    local_hot+=("$(timed cat "$work/local/Big/big.bin")")
    mount_up
    remount+=("$(timed cat "$mnt/Big/big.bin")")
    # Opened before at the same version: the kernel keeps what it read, no request at all.
    again+=("$(timed cat "$mnt/Big/big.bin")")
    unmount
    floor_up 0 "$work/local/Big/big.bin"
    floor_hot+=("$(timed cat "$floor_mnt/file")")
    floor_down
    if can_drop_caches; then
      cold
      local_cold+=("$(timed cat "$work/local/Big/big.bin")")
      mount_up
      cold
      remount_cold+=("$(timed cat "$mnt/Big/big.bin")")
      unmount
      floor_up 0 "$work/local/Big/big.bin"
      cold
      floor_cold+=("$(timed cat "$floor_mnt/file")")
      floor_down
    fi
  done
  mount_up
  cmp -s "$mnt/Big/big.bin" "$work/local/Big/big.bin" || { echo "the mounted file differs from the local copy"; exit 1; }
  unmount
  after=$(grep -c '/files/f-big/content' "$work/requests.log" || true)
  first_run=("$fetch_first") first_local=("${local_hot[0]}")
  results+=("$(report "cat of $big_mb MiB, first open (download)" mount first_run local first_local)")
  results+=("$(report "cat of $big_mb MiB after mounting again, hot" mount remount local local_hot)")
  results+=("$(report "cat of $big_mb MiB after mounting again, hot" mount remount floor floor_hot)")
  results+=("$(report "cat of $big_mb MiB, hot" floor floor_hot local local_hot)")
  results+=("$(report "cat of $big_mb MiB opened before, same version" mount again local local_hot)")
  if can_drop_caches; then
    results+=("$(report "cat of $big_mb MiB after mounting again, cold" mount remount_cold local local_cold)")
    results+=("$(report "cat of $big_mb MiB after mounting again, cold" mount remount_cold floor floor_cold)")
  fi
  results+=("content requests for it after mounting again ($runs remounts$(can_drop_caches && echo ", cold and hot")): $((after - before))")
fi

echo
printf '%s\n' "${results[@]}"
