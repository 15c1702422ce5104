// The console primitives every dialogue is built from: text to both sides,
// line ends, the caller's input field with echo and time-out, the two
// standard prompts and the taking of a command's argument from the menu line.
// In a local call nothing goes to the line.
#pragma once

#include <cstdint>

// Echo modes of con_input.
constexpr int16_t kEchoNone = 0;
constexpr int16_t kEchoShow = 1;
constexpr int16_t kEchoMask = 2;
// The logon's name lines, where a password may follow the names: shown to
// the caller as typed, and on the local screen (so in the journal too) as
// typed up to the given word of the line and as '*' from its start on.
constexpr int16_t kEchoHideFromWord2 = 3;
constexpr int16_t kEchoHideFromWord3 = 4;

// The bell flag of con_newlines.
constexpr int16_t kNoBell = 0;
constexpr int16_t kWithBell = 1;

// Prints the text locally and, unless the call is local, sends it.
void con_print(const char* text);
// `count` line ends ("\n" locally, "\r\n" to the caller), then the bell when
// `bell` is 1.
void con_newlines(int16_t count, int16_t bell);
// Reads one field of at most `width` characters (buffer: width + 1 bytes)
// from the caller or the host keyboard. 0 when ended by Enter or by the
// operator's chat key, -1 when nothing came for `timeout_ms`; what was typed
// stays in the buffer either way.
int16_t con_input(int16_t width, char* buffer, int16_t echo, int32_t timeout_ms);
// The keyboard-only twin of con_input for local calls: no time-out, no chat
// key, nothing on the line. `buffer` holds width + 1 zeroed bytes.
void local_input(int16_t width, char* buffer, int16_t echo);
// "Press <ENTER> to Continue..." after one quiet second on the line.
void con_wait_enter(int32_t timeout_ms);
// "Continue? ({Y}/[N]) ": -1 for N (or five minutes of silence), else 0.
int16_t con_ask_continue();
// Copies at most `max_len` characters of `source` from `start` into `dest`
// (no NUL written: the caller zeroes max_len + 1 bytes), then empties the
// first 128 bytes of the response buffer so the menu line is used up.
void take_command_argument(const char* source, char* dest, int16_t start, int16_t max_len);
// Stores `count` zero bytes from the start of the buffer.
void zero_fill(int16_t count, char* buffer);
