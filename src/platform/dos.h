// The DOS services the program uses: drives and current directories, DOS
// file streams, directory search, rename/delete/size, the environment.
// Paths are DOS paths (drive letter, backslashes, any letter case); they
// resolve inside the mounted drives only. A host entry whose name begins
// with a dot is no part of a drive: it is not listed and no name, alias or
// link reaches it. Drives: A = 0, B = 1, C = 2, ...
#pragma once

#include <cstddef>
#include <cstdint>

// ---- drives and directories ----
int dos_getdrive();                // the current drive
int dos_setdrive(int drive);       // 0, or -1 when the drive is not mounted
int dos_drive_mounted(int drive);  // 1 or 0
// The current directory of `drive` (-1: the current drive) as a full DOS
// path with drive letter, such as "C:\FILES". 0, or -1 (no drive, too small).
int dos_getcwd(int drive, char* buf, int size);
// Changes the current directory of the drive the path names (or of the
// current drive); does not select that drive, as DOS chdir. A directory has
// one DOS path, its real place below the root (a linked name is reported by
// that place), and a change whose DOS path would pass 63 characters, drive
// letter included, is refused. 0 or -1.
int dos_chdir(const char* path);
// Selects the drive the host started in and makes the directory it started
// in (the home directory) current there. The directory itself is held since
// start-up, so it is found whatever names appear or disappear beside it, and
// also after it was renamed. 0, or -1 when it no longer lies in its drive.
int dos_chdir_home();

// ---- files ----
struct DosFile;  // an open DOS file stream
constexpr int kDosEof = -1;
// Modes as in C: "r", "w", "a" (text: LF written as CR LF, CR LF read as LF,
// Ctrl-Z ends a read), with "b" for binary, "+" for update. A directory is
// never opened, nor anything but a regular file (a FIFO, a device). A new
// file is readable by everyone and writable by its owner only (0644, less
// what the umask takes), never group- or world-writable. nullptr when the
// file cannot be opened.
DosFile* dos_fopen(const char* path, const char* mode);
// As dos_fopen, for the host's own records (call log, call record, mail): a
// file it creates is readable and writable by its owner only (0600).
DosFile* dos_fopen_private(const char* path, const char* mode);
// As dos_fopen_private, for a file of the home directory: `name` is a DOS
// path relative to it ("KORVANEL.CFG", "MAIL\0001.MSG"; no drive, no
// leading backslash, no ".."), found from the directory held since start-up,
// never from the text of its DOS path. The current directories stay as they
// are.
DosFile* dos_fopen_home(const char* name, const char* mode);
int dos_fclose(DosFile* f);
int dos_fgetc(DosFile* f);  // the byte, or kDosEof
char* dos_fgets(char* buf, int size, DosFile* f);
size_t dos_fread(void* buf, size_t size, size_t count, DosFile* f);
int dos_fputc(int c, DosFile* f);
int dos_fputs(const char* s, DosFile* f);
size_t dos_fwrite(const void* buf, size_t size, size_t count, DosFile* f);
int dos_fprintf(DosFile* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
int dos_fseek(DosFile* f, long offset, int whence);  // whence as SEEK_SET/CUR/END: 0/1/2
long dos_ftell(DosFile* f);
int dos_feof(DosFile* f);
int dos_ferror(DosFile* f);  // 1 when a read or write failed, else 0
int dos_fflush(DosFile* f);
// Commits the file to disk (DOS: duplicate the handle and close the copy).
int dos_commit(DosFile* f);

// Renames or moves within a drive. Never replaces an existing entry; "."
// and a current directory (or a directory holding one) are never renamed.
int dos_rename(const char* from, const char* to);  // 0, or -1
// Renames a file over `to`, which may exist: at every moment `to` is either
// the old or the new file (not a DOS service; the call log's merge uses it).
int dos_replace(const char* from, const char* to);  // 0, or -1
int dos_remove(const char* path);                   // 0, or -1 (read-only files too)
int dos_exists(const char* path);                   // 1 or 0
long dos_filesize(const char* path);                // bytes, or -1
// What a name is, not following a symbolic link: 1 a regular file, 0 no
// entry of that name (a new file may take it), -1 anything else (a
// directory, a link, a device, or a name that does not resolve).
int dos_plain_file(const char* path);
// Whether two paths reach one and the same file or directory, wherever and
// by whatever name: links followed, two names of one file (a hard link, a
// drive mounted twice) count as the same. 1 the same, 0 not, -1 when either
// names nothing.
int dos_same_file(const char* a, const char* b);

// ---- files that take their name only when they are complete ----
// Opens a new, empty file for writing and reading in binary mode that has no
// name yet, in the directory that DOS path `path` lies in (`path` itself is
// not touched). Nobody sees the file until dos_fname names it; closed
// without a name, or when the host dies, it is gone. Its mode is as
// dos_fopen's, or the owner's only (0600) with `private_file`. nullptr when
// it cannot be made.
DosFile* dos_fopen_unnamed(const char* path, int private_file);
constexpr int kDosNameNew = 0;      // the name must be free
constexpr int kDosNameReplace = 1;  // a regular file of the name is replaced
// Commits an unnamed file to disk and names it `path`, in the directory it
// was made in; the stream stays open. With kDosNameReplace a regular file of
// that name (never a link, a directory or a device) is replaced, so that at
// every moment `path` names either the old file or the new one, whole; with
// `backup` (nullptr: none) the old file keeps that name as well, a file
// under the backup name going first. A crash while the name is given can
// leave the new file, whole, under a hidden name beside its place, which
// dos_finish_replace puts there. 0, or -1 (the file stays unnamed).
int dos_fname(DosFile* f, const char* path, int how, const char* backup);
// Completes in directory `dir` the replacements of dos_fname that a crash
// interrupted, and removes what unnamed files left where the filesystem
// needed a hidden name for them. Each replacement is told on the host's
// standard error. The number completed, or -1 when `dir` is no directory.
int dos_finish_replace(const char* dir);

// ---- directory search ----
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

struct DosFindData {
    char name[13];  // 8.3 name in upper case
    uint8_t attrib;
    int32_t size;
    uint16_t date;  // DOS packed date and time, 1980-01-01 to 2107-12-31 23:59:58
    uint16_t time;
    int handle;  // search state; internal
};
// Pattern: a DOS path whose last part may hold * and ?. `attrib` selects as
// DOS does (directories, hidden, system only when asked). 0, or -1 at the end.
int dos_findfirst(const char* pattern, DosFindData* fd, int attrib);
int dos_findnext(DosFindData* fd);

// ---- environment ----
// Set to ABSENT by the machine when no operator can answer at the keyboard
// (no screen, and not --operator).
constexpr const char* kOperatorVariable = "KORVANEL_OPERATOR";
const char* dos_getenv(const char* name);
int dos_setenv(const char* name, const char* value);  // value nullptr removes

// ---- the command interpreter ----
// Runs "COMMAND.COM" for the operator: the operator's shell ($SHELL, else
// /bin/sh) on the operator's terminal, and waits for its end. `notice` (may
// be nullptr) is written on the terminal once it has been handed over, above
// the shell's first prompt. 0 when the shell ran, -1 when it could not start.
int dos_spawn_shell(const char* notice);

// ---- the host's own notices ----
// After a file could not be opened: when `path` names something all the same
// (a directory, a device or FIFO, a link that leaves the drive or leads to a
// name beginning with '.', a file the host may not read), writes one line on
// the host's standard error that says why, and returns 1; 0 when it names
// nothing.
int dos_report_unopened(const char* path);
// After a logon was refused: tells the line of the current call that its
// caller failed to log on as `first_name` `last_name` (in capitals, as the
// call log holds them; never a password). The line writes one line on the
// host's standard error with where the call came from, and may hold that
// origin back for a while (it then hears the busy notice); on a call the
// line cannot tell of, the line says "local".
void dos_report_logon_failed(const char* first_name, const char* last_name);
// The program ends the current call, `how` as its log would say it ("off
// normally", "off abnormally", "fell asleep", "warm boot", "logon failed"):
// one journal line with the call's origin, as for a failed logon.
void dos_report_call_end(const char* how);

// ---- a request to end the program (SIGTERM, SIGHUP, SIGINT) ----
// While the program watches (`on` 1), a request is only noted: the program
// sees it through dos_break_requested() and has a grace time of some
// seconds to finish what it is doing; a second request, or the grace
// running out, ends it anyway. While it does not (`on` 0, the start),
// a request ends the program at the next platform call, also one that was
// noted before the watch ended.
void dos_break_watch(int on);
// 0, or the number of the signal that asked the program to end.
int dos_break_requested();

// ---- the command interpreter for batch files ----
// How a batch file runs for the caller (flags, or-ed).
// The caller's command interpreter: it runs on a terminal set as a serial
// terminal is (echo, CR LF line ends, Backspace erases), with standard error
// on it too. Without it the batch file's programs get the line as it is
// (for transfers) and standard error stays the host's.
constexpr int kBatchShell = 0x01;
// The caller has the operator's level: the host's own files of the home
// directory stay in view (see dos_set_home_guard).
constexpr int kBatchTrusted = 0x02;
// Runs a DOS command text: its words (split at blanks) name a .BAT file and
// its arguments; the file runs as a shell script with the words as its
// argument vector, in the current directory, with the caller's line as its
// standard input and output. Everything it starts sees the mounted drives
// alone; where that cannot be ensured nothing runs, and the caller and the
// host's standard error are told so. "CTTY CON" gives the console back to
// the operator (nothing to do: a child's console ends with the child). The
// child's exit status, or -1 when nothing could be run.
int dos_system(const char* command, int flags);
// The same with the arguments given one by one (argv[0] the DOS path of the
// .BAT file, null-terminated), so that an argument may hold any byte but NUL.
int dos_run_batch(const char* const argv[], int flags);

// How the host's own files of the home directory are kept from the programs
// a batch file starts for a caller without kBatchTrusted: `guard` judges an
// entry by its DOS name. Until set, nothing is kept from them.
constexpr int kDosGuardNone = 0;      // as every other file of the drives
constexpr int kDosGuardReadOnly = 1;  // readable, never changed
constexpr int kDosGuardHidden = 2;    // neither read nor changed
using DosHomeGuard = int (*)(const char* dos_name);
void dos_set_home_guard(DosHomeGuard guard);
