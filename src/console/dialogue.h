// What the dialogues agree on: how long a prompt and a press-Enter pause
// wait for the caller, and which of the shared scratch lines
// (message_draft.lines) each command keeps what in. No text in a scratch
// line lasts from one command to the next.
#pragma once

#include <cstdint>

// A prompt (a name, a choice, a Y/N answer, the press-Enter pause of a
// command) waits a minute for the caller.
constexpr int32_t kPromptTimeoutMs = 60000;
// The press-Enter pause after a display (a listing, a text, a refusal of a
// name) waits two.
constexpr int32_t kPauseTimeoutMs = 120000;

// The work text: an answer, a composed notice, a listing's line, the remote
// shell's command.
constexpr int kWorkText = 0;
// The remote shell's port and rate.
constexpr int kNumberLine = 1;
// The log line buffer the transfer commands compose their log lines in.
constexpr int kLogLine = 3;
