#!/bin/sh
# The remote shell: an interactive shell on the caller's line.
#   $1 COM port   $2 line rate
exec /bin/sh -i
