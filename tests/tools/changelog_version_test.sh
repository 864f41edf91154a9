#!/bin/sh
# The newest entry of debian/changelog names the CMake project version, so the
# package, the programs and the man pages all carry one version.
#
# changelog_version_test.sh CHANGELOG VERSION
set -u
changelog=$1 version=$2
first=$(sed -n '1p' "$changelog") || { echo "FAIL: cannot read $changelog" >&2; exit 1; }
named=$(printf '%s\n' "$first" | sed -n 's/^quillfen (\([^)]*\)) .*/\1/p')
if [ -z "$named" ]; then
    echo "FAIL: the first line of $changelog names no quillfen version: $first" >&2
    exit 1
fi
if [ "$named" != "$version" ]; then
    echo "FAIL: debian/changelog is at $named, CMakeLists.txt at $version: change both" >&2
    exit 1
fi
echo "debian/changelog and CMakeLists.txt both at $version"
