#!/bin/sh
# Sends one file with ZMODEM over the caller's line, which is this script's
# standard input and output while it runs.
#   $1 COM port   $2 line rate   $3 file name in the caller's directory
# "--" ends the options: a file name beginning with "-" stays a name.
exec sz -b -e -- "$3"
