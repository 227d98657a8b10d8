/*
 * Carries out file operations through POSIX calls on the path as spelled, after turning each '\'
 * into '/'. Failure comes back as false, null or -1, and the path resolver then asks
 * LastErrorWasNotFound whether another spelling is worth trying, so errno must survive from the
 * failed call until that question. Status times leave here as 100-ns ticks counted from 1601,
 * while directory stamps and the wall clock keep the 1970 epoch. Text streams that can write pass
 * through a translating layer; other streams are plain stdio.
 */
#include "io/platform_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace platform {
namespace {

// Owners for what the system hands out, so a std::bad_alloc on the way
// (assigning a name, growing a list) releases it too.
struct SystemFree {
    // getcwd and realpath allocate their results with malloc, so free must release them, not
    // delete.
    void operator()(char* block) const { std::free(block); }
};
struct DirectoryCloser {
    // unique_ptr skips its deleter for null, so a failed opendir never reaches closedir.
    void operator()(DIR* directory) const { closedir(directory); }
};

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDifferenceSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;  // 100-ns units

// Times before 1601 become 0, since the unsigned result cannot hold them. For example, 1970-01-01
// plus 250 ns gives 11644473600 * 10000000 + 2 = 116444736000000002; the remainder below 100 ns is
// dropped.
uint64_t ToFileTime(const struct timespec& time) {
    if (time.tv_sec < 0 &&
        static_cast<uint64_t>(-static_cast<int64_t>(time.tv_sec)) > kEpochDifferenceSeconds) {
        return 0;
    }
    const uint64_t seconds = static_cast<uint64_t>(static_cast<int64_t>(time.tv_sec) +
                                                   static_cast<int64_t>(kEpochDifferenceSeconds));
    return seconds * kTicksPerSecond + static_cast<uint64_t>(time.tv_nsec) / 100u;
}

void FillStatus(const struct stat& info, SFileStatus* status) {
    status->isDirectory = S_ISDIR(info.st_mode);
    // A negative st_size would turn into a huge unsigned number, so it counts as 0.
    status->size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // No birth time in struct stat: the last status change is the closest it keeps.
    status->creationTime = ToFileTime(info.st_ctim);
    status->accessTime = ToFileTime(info.st_atim);
    status->writeTime = ToFileTime(info.st_mtim);
}

// Text-mode streams: a stdio stream over a binary one that writes each '\n'
// as "\r\n". Unbuffered itself, so its position is always the file's.
ssize_t TextWrite(void* cookie, const char* data, size_t size) {
    // Writes the runs between line feeds unchanged and "\r\n" for each line feed. "a\nb" goes out
    // as "a", "\r\n", "b": four bytes in the file, yet the result is 3, because stdio expects the
    // count of bytes it handed in. A '\r' already before the '\n' is kept, giving "\r\r\n".
    FILE* file = static_cast<FILE*>(cookie);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') continue;
        const size_t run = i - start;
        if (std::fwrite(data + start, 1, run, file) != run) return -1;
        if (std::fwrite("\r\n", 1, 2, file) != 2) return -1;
        start = i + 1;
    }
    const size_t rest = size - start;
    if (std::fwrite(data + start, 1, rest, file) != rest) return -1;
    return static_cast<ssize_t>(size);
}

ssize_t TextRead(void* cookie, char* data, size_t size) {
    FILE* file = static_cast<FILE*>(cookie);
    const size_t count = std::fread(data, 1, size, file);
    // Bytes read before an error are still delivered; 0 without an error means end of file.
    // Nothing is translated, so "\r\n" reaches the reader as two bytes.
    if (count == 0 && std::ferror(file)) return -1;
    return static_cast<ssize_t>(count);
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
    FILE* file = static_cast<FILE*>(cookie);
    // Offsets count bytes in the file, including each added '\r'. The cookie interface wants the
    // resulting absolute position back in *offset, whatever whence was.
    if (fseeko(file, static_cast<off_t>(*offset), whence) != 0) return -1;
    const off_t position = ftello(file);
    if (position < 0) return -1;
    *offset = position;
    return 0;
}

// Closing the text stream closes the binary one beneath it, which flushes that stream's buffer; a
// write failing only then shows in this result.
int TextClose(void* cookie) { return std::fclose(static_cast<FILE*>(cookie)); }

FILE* OpenTextStream(const std::string& osPath, const std::string& mode) {
    std::string binaryMode = mode;
    binaryMode.push_back('b');
    FILE* file = std::fopen(osPath.c_str(), binaryMode.c_str());
    if (file == nullptr) return nullptr;
    cookie_io_functions_t functions = {TextRead, TextWrite, TextSeek, TextClose};
    FILE* text = fopencookie(file, mode.c_str(), functions);
    // Until fopencookie succeeds nothing else owns the binary stream, so it is closed here.
    if (text == nullptr) {
        std::fclose(file);
        return nullptr;
    }
    std::setvbuf(text, nullptr, _IONBF, 0);
    return text;
}

bool IsReadOnlyMode(const std::string& mode) {
    // "r" and "rt" qualify; "r+" does not, because it can write.
    return mode[0] == 'r' && mode.find('+') == std::string::npos;
}

}  // namespace

std::string ToOsPath(const char* path) {
    std::string os = path != nullptr ? path : "";
    for (char& c : os) {
        if (c == '\\') c = '/';
    }
    return os;
}

FILE* OpenStream(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr || mode[0] == '\0') return nullptr;
    const std::string osPath = ToOsPath(path);
    const std::string modeText = mode;
    const bool binary = modeText.find('b') != std::string::npos;
    FILE* file = nullptr;
    // A read-only stream never writes a line feed, so it needs no translation and opens as binary:
    // "r" becomes "rb". "w", "a" and "r+" without 'b' take the text layer.
    if (binary || IsReadOnlyMode(modeText)) {
        std::string binaryMode = modeText;
        if (!binary) binaryMode.push_back('b');
        file = std::fopen(osPath.c_str(), binaryMode.c_str());
    } else {
        file = OpenTextStream(osPath, modeText);
    }
    if (file == nullptr) return nullptr;
    // A cookie stream has no descriptor, so fileno gives -1 and the directory test is skipped for
    // it.
    if (modeText[0] == 'r' && fileno(file) >= 0) {
        // fopen opens a directory for reading here; the game never gets one as a file.
        // (A text stream's binary file was opened for writing, which a directory refuses.)
        struct stat info;
        if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
            std::fclose(file);
            // Set after fclose, which may change errno. EISDIR is not a "not found" error, so the
            // resolver stops here instead of trying a folded spelling.
            errno = EISDIR;
            return nullptr;
        }
    }
    return file;
}

bool GetFileStatus(const char* path, SFileStatus* status) {
    if (path == nullptr || status == nullptr) return false;
    struct stat info;
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    if (stat(ToOsPath(path).c_str(), &info) != 0) return false;
    FillStatus(info, status);
    return true;
}

bool MakeDirectory(const char* path) {
    if (path == nullptr) return false;
    // Makes one level only: the parent must exist, and an existing name is a failure. The process
    // umask narrows 0777.
    return mkdir(ToOsPath(path).c_str(), 0777) == 0;
}

bool RemoveFile(const char* path) {
    if (path == nullptr) return false;
    // unlink removes a symbolic link itself, not its target.
    return unlink(ToOsPath(path).c_str()) == 0;
}

bool GetCurrentDirectory(std::string* out) {
    // With a null buffer and size 0, glibc allocates as much as the path needs, so no length limit
    // applies here.
    const std::unique_ptr<char, SystemFree> current(getcwd(nullptr, 0));
    if (current == nullptr) return false;
    out->assign(current.get());
    return true;
}

bool SetCurrentDirectory(const char* path) {
    if (path == nullptr) return false;
    return chdir(ToOsPath(path).c_str()) == 0;
}

bool ReturnToDirectory(const std::string& systemPath) noexcept {
    // Uses the path without ToOsPath: a system path may hold a real '\' in a name, and a
    // conversion would allocate, which could throw inside this noexcept function.
    return chdir(systemPath.c_str()) == 0;
}

bool ResolveRealPath(const char* path, std::string* out) {
    if (path == nullptr) return false;
    // realpath needs every component to exist; on failure *out keeps its old value.
    const std::unique_ptr<char, SystemFree> resolved(realpath(ToOsPath(path).c_str(), nullptr));
    if (resolved == nullptr) return false;
    out->assign(resolved.get());
    return true;
}

bool ListDirectory(const char* path, std::vector<SDirectoryEntry>* entries) {
    if (path == nullptr || entries == nullptr) return false;
    entries->clear();
    const std::unique_ptr<DIR, DirectoryCloser> owner(opendir(ToOsPath(path).c_str()));
    DIR* directory = owner.get();
    if (directory == nullptr) return false;
    const int descriptor = dirfd(directory);
    // "." and ".." are included here, unlike in ListNames, and entries come in the order the
    // system gives them, unsorted.
    for (struct dirent* item = readdir(directory); item != nullptr; item = readdir(directory)) {
        SDirectoryEntry entry;
        entry.name = item->d_name;
        struct stat info;
        // The first call describes a link's target; if that fails, the second describes the link
        // itself, so a dangling link is still listed. Its st_size would be the length of the
        // target's name, hence the 0 below. When both fail, the entry is kept with its initial
        // status.
        if (fstatat(descriptor, item->d_name, &info, 0) == 0 ||
            fstatat(descriptor, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            FillStatus(info, &entry.status);
            if (S_ISLNK(info.st_mode)) entry.status.size = 0;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

bool ListNames(const char* path, std::vector<std::string>* names) {
    if (path == nullptr || names == nullptr) return false;
    names->clear();
    const std::unique_ptr<DIR, DirectoryCloser> owner(opendir(ToOsPath(path).c_str()));
    DIR* directory = owner.get();
    if (directory == nullptr) return false;
    for (struct dirent* item = readdir(directory); item != nullptr; item = readdir(directory)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        names->emplace_back(name);
    }
    return true;
}

bool GetDirectoryStamp(const char* path, SDirectoryStamp* stamp) {
    if (path == nullptr || stamp == nullptr) return false;
    struct stat info;
    // Device and inode identify the directory, and its modification time moves when names are
    // added, removed or renamed in it. Writing to a file inside leaves the stamp unchanged.
    if (stat(ToOsPath(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    stamp->device = static_cast<uint64_t>(info.st_dev);
    stamp->inode = static_cast<uint64_t>(info.st_ino);
    stamp->seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    stamp->nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return true;
}

int64_t WallClockNanoseconds() {
    // Counts from 1970, so it can be compared with a stamp's seconds and nanoseconds; 0 means the
    // clock could not be read.
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ENOTDIR arises when a component before the last is not a directory. Other errors, such as denied
// access, make the resolver give up at once.
bool LastErrorWasNotFound() { return errno == ENOENT || errno == ENOTDIR; }

void SetLastErrorNotFound() { errno = ENOENT; }

int OpenReadOnly(const char* path) {
    if (path == nullptr) return -1;
    // O_CLOEXEC keeps the descriptor from leaking into a program started with exec. The caller
    // owns it and ends it with CloseFile.
    const int descriptor = open(ToOsPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -1;
    struct stat info;
    // Opening a directory with O_RDONLY succeeds, so it has to be refused here.
    if (fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool GetOpenFileSize(int descriptor, uint64_t* size) {
    if (descriptor < 0 || size == nullptr) return false;
    struct stat info;
    if (fstat(descriptor, &info) != 0) return false;
    *size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

void CloseFile(int descriptor) {
    // Accepts the -1 of a failed OpenReadOnly and does nothing.
    if (descriptor >= 0) close(descriptor);
}

}  // namespace platform
