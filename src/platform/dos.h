// The DOS services the program uses: drives and current directories, DOS
// file streams, directory search, rename/delete/size, the environment.
// Paths are DOS paths (drive letter, backslashes, any letter case); they
// resolve inside the mounted drives only. Drives: A = 0, B = 1, C = 2, ...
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
// current drive); does not select that drive, as DOS chdir. 0 or -1.
int dos_chdir(const char* path);

// ---- files ----
struct DosFile;  // an open DOS file stream
constexpr int kDosEof = -1;
// Modes as in C: "r", "w", "a" (text: LF written as CR LF, CR LF read as LF,
// Ctrl-Z ends a read), with "b" for binary, "+" for update. A directory is
// never opened. nullptr when the file cannot be opened.
DosFile* dos_fopen(const char* path, const char* mode);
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
int dos_fflush(DosFile* f);
// Commits the file to disk (DOS: duplicate the handle and close the copy).
int dos_commit(DosFile* f);

int dos_rename(const char* from, const char* to);  // 0, or -1
int dos_remove(const char* path);                  // 0, or -1 (read-only files too)
int dos_exists(const char* path);                  // 1 or 0
long dos_filesize(const char* path);               // bytes, or -1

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
    uint16_t date;  // DOS packed date and time
    uint16_t time;
    int handle;  // search state; internal
};
// Pattern: a DOS path whose last part may hold * and ?. `attrib` selects as
// DOS does (directories, hidden, system only when asked). 0, or -1 at the end.
int dos_findfirst(const char* pattern, DosFindData* fd, int attrib);
int dos_findnext(DosFindData* fd);

// ---- environment ----
const char* dos_getenv(const char* name);
int dos_setenv(const char* name, const char* value);  // value nullptr removes

// ---- the command interpreter ----
// Runs "COMMAND.COM" for the operator: the operator's shell ($SHELL, else
// /bin/sh) on the operator's terminal, and waits for its end. `notice` (may
// be nullptr) is written on the terminal once it has been handed over, above
// the shell's first prompt. 0 when the shell ran, -1 when it could not start.
int dos_spawn_shell(const char* notice);
