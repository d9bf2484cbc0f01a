#!/usr/bin/env bash
# The core code of each extension and of the contract library reaches the platform only
# through the ports in */port/: it includes the C++ standard library, the project's own
# headers and the pure libraries below (Unicode, JSON), never an operating-system or
# mechanism header (POSIX, libcurl, SQLite, libvips, libheif, GLib, Qt, FUSE, ...). Those
# live beside it in linux/, desktop/, sheet/, host/, fuse/ and the programs' main.cpp.
# Prints each offending include and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

core_folders=(common files notify notify/handlers share)
allowed='^(unicode/[a-z0-9_]+\.h|simdjson\.h|nlohmann/json\.hpp|iosfwd|[a-z_]+)$'

status=0
for folder in "${core_folders[@]}"; do
  for file in "$folder"/*.cpp "$folder"/*.h; do
    [[ -e "$file" ]] || continue
    [[ "$(basename "$file")" == main.cpp ]] && continue
    while IFS= read -r line; do
      header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1/' <<< "$line")
      if ! [[ "$header" =~ $allowed ]]; then
        echo "$file: includes <$header>"
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" || true)
    # A core file includes no project header from a mechanism folder either.
    while IFS= read -r line; do
      echo "$file: $line"
      status=1
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z]+/(linux|desktop|sheet|host|fuse)/' "$file" || true)
  done
done
exit $status
