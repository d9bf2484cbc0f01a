#!/usr/bin/env bash
# The file provider at work: VelkMacFiles serve answers JSON-line calls against velk-service
# on the sample catalog. It lists the root and a folder, fetches a file, tags it, then the
# sample catalog loses a file and a change query reports the deletion.
# Expects VELK_HOME, VELK_KEYCHAIN=file, BUILD_DIR and VELK_SERVICE_URL (set by scripts/demo.sh).

files_demo() (
  set -euo pipefail
  : "${VELK_HOME:?}" "${BUILD_DIR:?}" "${VELK_SERVICE_URL:?}"
  files="$BUILD_DIR/files/VelkMacFiles"
  catalog="$VELK_HOME/service/data/api/velk/v1/files.json"
  work="$VELK_HOME/files-demo"
  mkdir -p "$work"
  # Downloads go to a private folder of this demo's own temporary directory.
  export TMPDIR="$work/tmp"
  mkdir -p "$TMPDIR"

  # Sends the calls given on stdin, shows each call and its answer (jq makes them shorter).
  serve() {
    local calls answers
    calls=$(cat)
    echo "$calls" | sed 's/^/  call:   /'
    answers=$(echo "$calls" | "$files" serve)
    if command -v jq > /dev/null; then
      echo "$answers" | jq -c 'if .items then .items |= map({identifier, filename, contentType}) else . end
                               | if .updated then .updated |= map(.identifier) else . end' | sed 's/^/  answer: /'
    else
      echo "$answers" | sed 's/^/  answer: /'
    fi
    echo
    printf '%s\n' "$answers" > "$work/last-answers.jsonl"
  }

  root=NSFileProviderRootContainerItemIdentifier
  echo "== The root item (answered at once) and the folders of the root =="
  serve <<CALLS
{"id":"root","op":"item","identifier":"$root"}
{"id":"folders","op":"enumerate","container":"$root"}
CALLS

  echo "== The files of the folder \"Launch plan\" (from the thread \"projects/Launch plan.md\") =="
  serve <<'CALLS'
{"id":"launch","op":"enumerate","container":"folder:Launch plan"}
CALLS

  echo "== Fetching a file's content: it lands in a fresh private folder =="
  serve <<'CALLS'
{"id":"fetch","op":"fetch","identifier":"file:f-launch-plan"}
CALLS
  path=$(grep -o '"path":"[^"]*"' "$work/last-answers.jsonl" | head -n 1 | cut -d'"' -f4)
  if [[ -n "$path" && -f "$path" ]]; then
    echo "  $path begins with:"
    head -n 3 "$path" | sed 's/^/    | /'
    echo
  fi

  echo "== Tagging it (tags and last-used dates are kept locally; the item reports them) =="
  tags=$(printf 'demo-tag' | base64)
  serve <<CALLS
{"id":"tag","op":"modify","item":{"identifier":"file:f-launch-plan","tagData":"$tags","lastUsedDate":$(date +%s)},"changedFields":24}
{"id":"tagged","op":"item","identifier":"file:f-launch-plan"}
CALLS

  echo "== Creation is refused; renaming is answered with the service's own item =="
  serve <<'CALLS'
{"id":"create","op":"create"}
{"id":"rename","op":"modify","item":{"identifier":"file:f-launch-plan"},"changedFields":2}
CALLS

  echo "== The service drops \"Meeting notes 9 Dec\"; a change query of its folder reports it deleted =="
  cp "$catalog" "$work/files.json.orig"
  if command -v jq > /dev/null; then
    jq '.files |= map(select(.file_id != "f-meeting-notes"))' "$work/files.json.orig" > "$catalog"
  else
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); d["files"]=[f for f in d["files"] if f.get("file_id")!="f-meeting-notes"]; json.dump(d,open(sys.argv[2],"w"))' \
      "$work/files.json.orig" "$catalog"
  fi
  serve <<'CALLS'
{"id":"changes","op":"changes","container":"folder:Launch plan","anchor":"0"}
CALLS
  echo "== Asked again, the deletion is not reported a second time =="
  serve <<'CALLS'
{"id":"again","op":"changes","container":"folder:Launch plan","anchor":"0"}
CALLS
  cp "$work/files.json.orig" "$catalog"
)

files_demo "$@"
