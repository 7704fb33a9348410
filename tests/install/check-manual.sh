#!/bin/sh
# The user manual the build made: a PDF (poppler reads it), with its title,
# a title page and contents before the chapters, every chapter of the
# Markdown source in its text, and its fonts embedded so any viewer shows it
# as made.
#   check-manual.sh MANUAL.pdf manual.md
set -eu
pdf=$1
source=$2
fail() { echo "check-manual: $*" >&2; exit 1; }

[ -f "$pdf" ] || fail "$pdf was not made"
info=$(pdfinfo "$pdf") || fail "$pdf is not a PDF poppler can read"
echo "$info" | grep -q '^Title: *Tavik Diagnostics - User Manual$' ||
    fail "title missing: $(echo "$info" | grep '^Title' || true)"
pages=$(echo "$info" | sed -n 's/^Pages: *//p')
[ "$pages" -ge 5 ] || fail "only $pages pages"

first=$(pdftotext -l 1 "$pdf" -)
echo "$first" | grep -q 'Tavik Diagnostics' || fail "no title page"
echo "$first" | grep -q '0000-MAN-00001' || fail "title page lacks the document number"
pdftotext -f 2 -l 2 "$pdf" - | grep -q '^Contents' || fail "no contents on page 2"

text=$(pdftotext "$pdf" - | tr -s ' ')
n=0
# Chapters are numbered in order: "1 Introduction", "2 Installing ...".
grep '^# ' "$source" | sed 's/^# //' > chapters.txt
while IFS= read -r chapter; do
    n=$((n + 1))
    echo "$text" | grep -qxF "$n $chapter" || fail "chapter $n \"$chapter\" missing"
done < chapters.txt
[ "$n" -ge 5 ] || fail "only $n chapters in $source"

fonts=$(pdffonts "$pdf" | tail -n +3)
[ -n "$fonts" ] || fail "no fonts"
echo "$fonts" | awk '$(NF-4) != "yes" { bad = 1; print "not embedded: " $1 } END { exit bad }' >&2 ||
    fail "fonts not embedded"
echo "check-manual: $pages pages, $n chapters"
