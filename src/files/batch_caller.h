// Batch files run for the caller (the remote shell, external protocols):
// how they run for this caller, and which of the host's own files of the
// home directory their programs may not see or change.
#pragma once

// The dos_system/dos_run_batch flags for the caller: kBatchShell for the
// command interpreter (`shell` 1), kBatchTrusted at level_sysop and above.
int batch_flags(int shell);
// The DosHomeGuard of the host: its configuration, texts, log and call
// record (KORVANEL.*) and the mail files (*.KV) are hidden, the batch files
// (*.BAT) read-only. `dos_name` is an upper-case DOS name.
int host_file_guard(const char* dos_name);
