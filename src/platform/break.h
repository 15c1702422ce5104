// A request from outside to end the program: SIGTERM, SIGINT (not Ctrl-C at
// the operator's keyboard, which is a key) or SIGHUP.
#pragma once

// 0, or the number of the signal that asked the program to end. A program
// that calls this at least once says that it ends by itself when asked: it
// is given a grace time to close the call, keep its records and return from
// main. One that never asks is ended, in order, by the next platform call
// after the signal.
int dos_break_requested();
