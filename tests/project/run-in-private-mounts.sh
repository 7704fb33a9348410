#!/bin/sh
# Runs the project tests that need a full filesystem and a read-only one:
# a small tmpfs and a read-only bind mount, made inside a private user and
# mount namespace, so no privilege is needed and nothing outside sees them.
# Exits 77 (reported as skipped) where the system allows no such namespace.
#
# Usage: run-in-private-mounts.sh PROJECT_TESTS FIXTURE_DIR
set -eu
tests=$1
fixtures=$2

base=$(mktemp -d "${TMPDIR:-/tmp}/tavik-mounts-XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir "$base/full" "$base/readonly"
cp "$fixtures/good.tdp" "$base/readonly/current.tdp"

if ! unshare --user --map-root-user --mount \
        sh -c 'mount -t tmpfs -o size=64k probe "$1"' sh "$base/full" 2>/dev/null; then
    echo "no private user and mount namespace with tmpfs here: skipped"
    exit 77
fi

unshare --user --map-root-user --mount sh -eu -c '
    base=$1
    tests=$2
    # Small enough to fill in a moment; large enough for a project.
    mount -t tmpfs -o size=256k,mode=0700 tavik-full "$base/full"
    mount --bind "$base/readonly" "$base/readonly"
    mount -o remount,bind,ro "$base/readonly"
    export TAVIK_TEST_FULL_FS="$base/full" TAVIK_TEST_READONLY_FS="$base/readonly"
    # The tests register themselves from the environment: make sure they did,
    # or a run of nothing would pass.
    if ! "$tests" --gtest_list_tests --gtest_filter="MountedFilesystem.*" | grep -q "^  "; then
        echo "the mounted-filesystem tests did not register" >&2
        exit 1
    fi
    exec "$tests" --gtest_filter="MountedFilesystem.*"
' sh "$base" "$tests"
