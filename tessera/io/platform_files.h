#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The file services of the operating system, as the rest of the library
// needs them. Paths handed in are full paths in the library's own spelling
// (with '\'); ToOsPath is the one place where they become the system's.
// Nothing outside this layer includes a POSIX header for files.
namespace platform {

// Every '\' becomes '/'; nothing else changes.
std::string ToOsPath(const char* path);

// A C stdio stream, always binary underneath. mode is as for fopen; without
// 'b' a writing mode is text mode: each '\n' written reaches the file as
// "\r\n" (reads are never translated). A reading mode refuses a directory.
// Null on failure.
FILE* OpenStream(const char* path, const char* mode);

struct SFileStatus {
    bool isDirectory = false;
    uint64_t size = 0;
    // 100-ns units since 1601-01-01 UTC.
    uint64_t creationTime = 0;
    uint64_t accessTime = 0;
    uint64_t writeTime = 0;
};

// Follows links. False when the path does not exist or cannot be examined.
bool GetFileStatus(const char* path, SFileStatus* status);
bool MakeDirectory(const char* path);
// Removes a file; never a directory.
bool RemoveFile(const char* path);

// The process's current directory as the system spells it.
bool GetCurrentDirectory(std::string* out);
bool SetCurrentDirectory(const char* path);
// Back to a directory as GetCurrentDirectory gave it (a system path, taken as
// it is); allocates nothing, so it may run while an exception passes.
bool ReturnToDirectory(const std::string& systemPath) noexcept;
// The absolute form of path, with '.', '..' and links resolved; the path must exist.
bool ResolveRealPath(const char* path, std::string* out);

struct SDirectoryEntry {
    std::string name;
    SFileStatus status;  // a dangling link counts as a file of size 0
};

// Every entry of the directory, "." and ".." included, in the system's order.
bool ListDirectory(const char* path, std::vector<SDirectoryEntry>* entries);

// The names in a directory, "." and ".." left out, without examining them.
bool ListNames(const char* path, std::vector<std::string>* names);

// What tells one state of a directory from another: its identity and its
// modification time to the nanosecond the file system keeps.
struct SDirectoryStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const SDirectoryStamp& other) const {
        return device == other.device && inode == other.inode && seconds == other.seconds &&
               nanoseconds == other.nanoseconds;
    }
};

// Follows links. False when the path is not a directory that can be examined.
bool GetDirectoryStamp(const char* path, SDirectoryStamp* stamp);

// The wall clock in nanoseconds since 1970, as the file system stamps times.
int64_t WallClockNanoseconds();

// Whether the last failed call of this thread found no such file (a missing
// component, or one that is not a directory), as opposed to any other failure.
bool LastErrorWasNotFound();
// Makes this thread's last error "no such file", for a failure found without a system call.
void SetLastErrorNotFound();

// Pack files: a read-only descriptor, read with the positioned reads of the
// pack-reader kit (pack_kit/pack_source.h), which the readers share. -1 is no
// descriptor.
int OpenReadOnly(const char* path);
bool GetOpenFileSize(int descriptor, uint64_t* size);
void CloseFile(int descriptor);

}  // namespace platform
