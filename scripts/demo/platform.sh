#!/usr/bin/env bash
# Where the shared state lives on Linux, and how it is guarded: the settings suite as an
# SQLite database under a lock file, the session file that only its owner may read, and a
# broken settings file that reads as empty and is left alone.
# Expects VELK_HOME, VELK_KEYCHAIN=file and BUILD_DIR (set by scripts/demo.sh). Every change
# made here is undone before the script ends. The token is never printed.

# A subshell of its own: safe to source, and its traps and options stay here.
platform_demo() (
  set -euo pipefail

  : "${VELK_HOME:?VELK_HOME must name the demo home}"
  : "${BUILD_DIR:?BUILD_DIR must name the build folder}"
  contract_tool="$BUILD_DIR/tools/velk-service/velk-contract"
  if [[ ! -x "$contract_tool" ]]; then
    echo "platform demo: $contract_tool is not built; skipping" >&2
    exit 0
  fi

  group=$("$contract_tool" show | sed -n 's/^application group: *//p')
  suite="$VELK_HOME/preferences/$group.sqlite"
  session_file=$(find "$VELK_HOME/keychain" -type f -name session 2>/dev/null | head -n 1)

  line() { printf '%s\n' "$*"; }
  field() { "$contract_tool" show | grep -E "^($1):" ; }

  line "== Shared state on Linux =="
  line "root (VELK_HOME):     $VELK_HOME"
  line "container:            $("$contract_tool" container)"
  line "settings suite:       $suite"
  line "  format:             $(head -c 15 "$suite" | tr -c '[:print:]' '.') (one row per key, each value a binary property list)"
  line "  lock file:          $suite.lock (every write holds an exclusive flock on it, inside one transaction)"
  if [[ -n "$session_file" ]]; then
    line "session file:         $session_file"
    line "  mode:               $(stat -c '%A, owner %U' "$session_file")"
  fi

  if [[ -n "$session_file" ]]; then
    line ""
    line "== A session file others may read does not count =="
    original_mode=$(stat -c '%a' "$session_file")
    trap 'chmod "$original_mode" "$session_file"' EXIT
    chmod 0640 "$session_file"
    line "after chmod 0640:     $(field session)"
    chmod "$original_mode" "$session_file"
    trap - EXIT
    line "after chmod $original_mode:      $(field session)"
  fi

  line ""
  line "== A settings suite that is not a database reads as empty, and a read leaves it alone =="
  backup=$(mktemp "$VELK_HOME/suite-backup.XXXXXX")
  cp -p "$suite" "$backup"
  trap 'mv -f "$backup" "$suite"' EXIT
  printf 'velk.base = https://elsewhere.example\n' > "$suite"
  field 'velk.base|address, with default|address, no default'
  if grep -q 'elsewhere' "$suite"; then
    line "the broken file is still as it was after the read"
  else
    line "UNEXPECTED: the read rewrote the broken file"
  fi
  mv -f "$backup" "$suite"
  trap - EXIT
  line "restored:"
  field 'velk.base'
)

platform_demo
