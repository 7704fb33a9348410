#!/bin/sh
# What `cmake --install` puts where: the program, and its data where the
# installed program looks for it (share/tavik-diagnostics beside bin), the
# desktop entry (valid for desktop-file-validate) and the icon. Nothing else
# lands in bin.
#   check-install.sh BUILD_DIR WORK_DIR
set -eu
build=$1
root=$2/install-root
fail() { echo "check-install: $*" >&2; exit 1; }

rm -rf "$root"
cmake --install "$build" --prefix "$root/usr" >/dev/null

for f in \
    bin/tavik-diagnostics \
    share/tavik-diagnostics/moduledescriptors.xml \
    share/tavik-diagnostics/help/0000-MAN-00001.pdf \
    share/applications/tavik-diagnostics.desktop \
    share/icons/hicolor/128x128/apps/tavik-diagnostics.png \
    share/man/man1/tavik-diagnostics.1.gz \
    share/doc/tavik-diagnostics/copyright \
    share/doc/tavik-diagnostics/changelog.gz; do
    [ -f "$root/usr/$f" ] || fail "$f not installed"
done
[ -x "$root/usr/bin/tavik-diagnostics" ] || fail "program not executable"
extra=$(ls -A "$root/usr/bin" | grep -vx tavik-diagnostics || true)
[ -z "$extra" ] || fail "more than the program in bin: $extra"

desktop-file-validate "$root/usr/share/applications/tavik-diagnostics.desktop" ||
    fail "desktop entry not valid"
grep -qx 'Exec=tavik-diagnostics' "$root/usr/share/applications/tavik-diagnostics.desktop" ||
    fail "desktop entry does not start the program"
# The installed descriptors must parse and name both module types.
xml=$root/usr/share/tavik-diagnostics/moduledescriptors.xml
for name in 507-KTE 517-QLM; do
    grep -q "<name>$name</name>" "$xml" || fail "$name missing from moduledescriptors.xml"
done
# Debian's changelog: a first line naming the package and version, signed.
log=$(gzip -dc "$root/usr/share/doc/tavik-diagnostics/changelog.gz")
echo "$log" | head -1 | grep -q '^tavik-diagnostics ([0-9.]*) ' || fail "changelog does not start with the package"
echo "$log" | grep -q '^ -- .* <.*>  [A-Z][a-z][a-z], ' || fail "changelog entry not signed"
echo "check-install: installed under $root"
