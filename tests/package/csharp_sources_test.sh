#!/usr/bin/env bash
# The C# binding as the package installs it compiles on its own, with the
# Unity sample beside it (against the tests' UnityEngine stand-in), as a
# project that copies the folder compiles it.
#   csharp_sources_test.sh PREFIX MCS UNITYENGINE_STAND_IN WORK_DIR
set -euo pipefail
prefix=$1 mcs=$2 stand_in=$3 work=$4
sources="$prefix/share/zumavo_ws_sdk/csharp"
rm -rf "$work" && mkdir -p "$work"
shopt -s nullglob
binding=("$sources"/*.cs)
[ ${#binding[@]} -gt 0 ] || { echo "no C# sources in $sources" >&2; exit 1; }
"$mcs" -langversion:7 -warnaserror+ -nologo -target:library -out:"$work/Zumavo.dll" "${binding[@]}"
"$mcs" -langversion:7 -warnaserror+ -nologo -target:library -out:"$work/Sample.dll" \
  "${binding[@]}" "$sources/unity/ZumavoPoseDriver.cs" "$stand_in"
echo "compiled ${#binding[@]} binding files and the Unity sample from $sources"
