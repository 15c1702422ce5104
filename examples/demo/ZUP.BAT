#!/bin/sh
# Receives one file with ZMODEM over the caller's line (standard input and
# output) and stores it under the name the caller gave.
#   $1 COM port   $2 line rate   $3 file name in the caller's directory
# "--" ends the options: a file name beginning with "-" stays a name.
dest="$(pwd)/$3"
work="$(mktemp -d)" || exit 1
trap 'rm -rf "$work"' EXIT
(cd "$work" && rz -b) || exit 1
for f in "$work"/*; do
    [ -f "$f" ] && mv -- "$f" "$dest"
    break
done
