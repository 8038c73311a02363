// DOS services as the programs call them (the INT 21h functions they use,
// in the shape of the C library calls over them).
//
// Paths are DOS paths: a drive letter and colon are optional, '\' separates
// (a '/' is taken as '\' too), names are 8.3 and case-insensitive. Results are
// small signed integers as DOS gives them: 0 or a count for success, a
// negative DOS error code for failure.
#pragma once

#include <cstdint>

namespace dos {

// DOS error codes (as returned, negated, by the calls below).
enum Error : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kInsufficientMemory = 8,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kWriteProtect = 19,   // 13h + critical-error code 0
  kDriveNotReady = 21,  // 13h + critical-error code 2
  kGeneralFailure = 31,
  kFailOnInt24 = 83,  // the critical-error hook answered fail
};

// File attributes.
enum Attr : uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolume = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
};

// --- drives and folders ---------------------------------------------------
int get_drive();              // current drive, 0 = A
void set_drive(int drive);    // 0 = A; an invalid drive leaves it
int chdir(const char* path);  // 0, or -error; the current drive is not changed
// The current folder of a drive (1 = A, 0 = current) as "C:\GAMES\SIM"
// (no trailing '\' except at the root); 0, or -kInvalidDrive.
int getcwd(int drive, char* buffer80);

// INT 21h 36h. drive: 0 = current, 1 = A. Returns 0, or -1 for an invalid
// drive (DOS's AX = FFFFh). Free bytes = avail * bytes_per_sector *
// sectors_per_cluster, never more than 0xFFFFFFFF.
struct DiskFree {
  uint16_t avail_clusters;
  uint16_t total_clusters;
  uint16_t bytes_per_sector;
  uint16_t sectors_per_cluster;
};
int disk_free(int drive, DiskFree& out);

// --- files -----------------------------------------------------------------
enum class Mode { Binary, Text };            // text: CR dropped, Ctrl-Z ends the file
int open_read(const char* path, Mode mode);  // handle >= 0, or -error
int create(const char* path);                // normal attributes, truncates; handle or -error
int read(int handle, void* buffer, uint16_t count);         // bytes read (0 at the end), or -error
int write(int handle, const void* buffer, uint16_t count);  // bytes written, or -error
int close(int handle);                                      // 0, or -error
int remove(const char* path);                               // one file, no wildcards; 0, or -error

// The next byte (text mode translated), or -1 at the end or on error. As
// the C library's getc: a read-only file's bytes come from the stream's
// buffer, which one DOS read refills, so a program reading a byte at a time
// makes a DOS call only when the buffer runs out.
struct StreamBytes {  // a handle's bytes read ahead and not yet handed out
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
};
inline constexpr int kStreamHandles = 20;
extern StreamBytes* running_streams;  // the running machine's, by handle
int refill_getc(int handle);
inline int getc(int handle) {
  if (running_streams && static_cast<unsigned>(handle) < static_cast<unsigned>(kStreamHandles)) {
    StreamBytes& s = running_streams[handle];
    if (s.next != s.end) return *s.next++;
  }
  return refill_getc(handle);
}
// The C library's fgets over the same buffer: bytes through the first '\n',
// or as many as fit in size - 1; zero-terminated. The DOS reads are the ones
// getc would make for those bytes. The count, 0 at the end of the file; a
// piece without '\n' shorter than size - 1 ends at the end of the file, and
// a call after it reads again, as getc after its end-of-file would.
int get_line(int handle, char* buffer, int size);

// --- find-first / find-next (INT 21h 4Eh/4Fh, the 43-byte record) ----------
struct FindRecord {
  uint8_t reserved[21];  // the search state (the machine keeps its own)
  uint8_t attrib;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];  // "NAME.EXT", zero-terminated
};
// Search attribute: 0 finds ordinary files only; kHidden, kSystem and
// kDirectory let those entries match too. 0, or -kFileNotFound /
// -kNoMoreFiles / -kPathNotFound.
int find_first(const char* pattern, uint8_t attrib, FindRecord& record);
int find_next(FindRecord& record);

// The run is about to change this folder and what lies below it (the
// installation): the host may keep what is there first. Returns when that
// is done; nothing the program sees changes.
void about_to_change(const char* folder);

// --- clock, memory, environment ---------------------------------------------
uint32_t time_seconds();  // seconds, as the C library's time()

// INT 21h 48h with BX = FFFFh: the largest free block in paragraphs.
uint16_t largest_free_paragraphs();
// The program's own memory block in paragraphs (the MCB word below the PSP).
uint16_t own_block_paragraphs();
// The program's buffers (farmalloc/farfree): taken from the free block;
// nullptr when it cannot hold them.
void* mem_alloc(uint32_t bytes);
void mem_free(void* block);  // nullptr does nothing

// An environment variable of the DOS environment (COMSPEC, TEMP, PATH), or
// nullptr.
const char* env(const char* name);

// --- Ctrl-Break and critical errors ----------------------------------------
void set_break_checking(bool on);  // BREAK ON / OFF (INT 21h 3301h)
bool break_checking();

// INT 23h: called when DOS notices Ctrl-Break. The programs' hooks end the
// program (throw mach::ProgramExit); a hook that returns lets the call go on.
using BreakHook = void (*)();
void set_ctrl_break_hook(BreakHook hook);

// INT 24h, as the C library's harderr() hands it to the program.
struct CriticalError {
  uint16_t code;    // low byte: the error code (0 write protect, 2 not ready, ...)
  uint16_t status;  // bit 15 set: not a disk error; low byte: drive (0 = A)
  const void* device_header;
};
enum class CriticalAnswer { Ignore = 0, Retry = 1, Abort = 2, Fail = 3 };
struct CriticalResult {
  CriticalAnswer answer;
  int fail_code;  // with Fail from a hook that returns to the program: the DOS error
                  // the interrupted call reports (0: DOS's own, 13h + the error code)
};
using CriticalHook = CriticalResult (*)(const CriticalError& error);
void set_critical_error_hook(CriticalHook hook);

}  // namespace dos
