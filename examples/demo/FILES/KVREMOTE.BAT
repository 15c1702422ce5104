#!/bin/sh
# The remote shell: a restricted shell on the caller's line, in the
# directory the caller is in, that runs only the programs the operator
# lists in ALLOW (no cd, no other PATH, no commands by path, no output
# redirection). It ends with "exit" or when the caller hangs up. HOME is
# the private directory the host gives a caller's programs, outside the
# drives, and no history is written.
#   $1 COM port   $2 line rate
ALLOW="ls cat head tail wc grep date"
bin="$(mktemp -d)" || exit 1
trap 'rm -rf "$bin"' EXIT
for c in $ALLOW; do
    p="$(command -v -- "$c")" && ln -s -- "$p" "$bin/$c"
done
echo "Remote shell on COM$1 at $2 bit/s. Commands: $ALLOW. Type exit to return."
env -i HOME="$HOME" HISTFILE=/dev/null PATH="$bin" TERM=dumb PS1='KV> ' \
    /bin/bash --restricted --noprofile --norc -i
