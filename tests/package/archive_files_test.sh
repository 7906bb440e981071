#!/usr/bin/env bash
# A release archive holds exactly the expected files under one top folder (no
# test programs, nothing stray), and no installed file names the source or
# build tree.
#   archive_files_test.sh ARCHIVE UNPACKED_TOP EXPECTED_LIST SOURCE_DIR BUILD_DIR
set -euo pipefail
archive=$1 top=$2 expected=$3 source_dir=$4 build_dir=$5
. "$(dirname "$0")/service.sh"

top_name=$(basename "$top")
listing=$(cmake -E tar tf "$archive" | grep -v '/$' | LC_ALL=C sort)
outside=$(grep -v "^$top_name/" <<<"$listing" || true)
[ -z "$outside" ] || fail "entries outside $top_name/: $outside"
if ! diff -u "$expected" <(sed "s|^$top_name/||" <<<"$listing") >&2; then
  fail "the archive's files differ from $expected (- expected, + found)"
fi

# Programs find the library through RUNPATH relative to themselves, and the
# package files through their own folder: no absolute path of this machine's
# trees, in text files or programs. (Paths inside the trees end in "/": a
# short tree name alone could stand inside unrelated text.)
named=$(grep -rlaF -e "$source_dir/" -e "$build_dir/" "$top" || true)
[ -z "$named" ] || fail "files naming $source_dir or $build_dir: $named"
