#!/usr/bin/env bash
# Unpacks a release archive into a fresh folder.
#   archive_unpack.sh ARCHIVE FOLDER
set -euo pipefail
archive=$1 folder=$2
[ -f "$archive" ] || { echo "FAIL: no archive $archive" >&2; exit 1; }
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
cmake -E tar xf "$archive"
