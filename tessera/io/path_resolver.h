#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "io/platform_files.h"

// Where a loose-file path is on disk, whatever the ASCII letter case of its
// components, as the game's first platform found it: the exact path first;
// when it does not exist, component by component, each name matched ignoring
// ASCII case (the exact spelling when present, else the first in byte order)
// through the directory name cache. Creation reuses existing directories and
// an existing file in the case they have; new components keep the case given.
// Every loose-file open, test, delete, copy, walk and create of the library
// goes through here; the platform layer below takes paths exactly as spelled.
//
// Paths are full paths in the library's spelling ('\' or '/'). The first
// fixedLength bytes (the root, a system path) are taken as given; only what
// follows folds. Thread-safe.
class CPathResolver {
public:
    // As platform::OpenStream. A reading mode opens the existing file; a
    // writing or appending mode reuses an existing file of any case.
    static FILE* OpenStream(const char* path, size_t fixedLength, const char* mode);
    static bool GetFileStatus(const char* path, size_t fixedLength, platform::SFileStatus* status);
    static bool RemoveFile(const char* path, size_t fixedLength);
    // False when the directory exists already, in any case, or cannot be made.
    static bool MakeDirectory(const char* path, size_t fixedLength);
    // As platform::OpenReadOnly.
    static int OpenReadOnly(const char* path, size_t fixedLength);
    // The existing directory or file the path names into *out, in the system's
    // spelling; the path as given when nothing matches. False only when memory ran out.
    static bool FindExisting(const char* path, size_t fixedLength, std::string* out);

    // A seam for tests and benchmarks: with folding off every path is used
    // exactly as spelled, as on a file system that keeps letter case.
    static void SetFolding(bool enabled);
};
