// The L and C commands: listing the current directory and changing it under
// the operator's grants.
#pragma once

#include <cstdint>

// The refusal of a drive letter that names no drive, as the caller sees it.
extern const char* const kInvalidDriveText;

void cmd_list_directory();
void cmd_change_directory();

// Moves the caller to `path` (a drive, a directory, or both) when the grants
// allow it: 0 with current_dir and current_drive updated, or -1 after telling
// the caller why not (drive and directory then stay as they were).
int16_t change_directory_to(const char* path);
// The drive grants for the upper-case drive letter: 1 allowed, -1 refused.
int16_t drive_allowed(char letter);
// The directory grants for the process's current directory: 1 allowed, or
// -1 refused after changing back to current_dir.
int16_t directory_allowed();
