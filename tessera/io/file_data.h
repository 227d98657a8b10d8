#pragma once

#include <cstdarg>
#include <cstdio>

#include <tessera/io.h>

#include "io/object_registry.h"
#include "io/pack_seam.h"

// The file object behind IFileData: a loose file read or written through a
// stdio stream, or one packed file read from its shared decoded copy. Never
// both; an object with neither answers 0 to everything. Lives in _Malloc
// memory and is linked into the IO file registry from Create to its last
// Release. One thread uses it at a time; its count is a plain counter.
class CFileData final : public IFileData, public CRegisteredObject, public CMMS {
public:
    // Takes over the stream (closed at the last release); null when memory runs out,
    // in which case the caller still owns the stream.
    static CFileData* CreateLoose(FILE* stream);
    // Takes over the info and the cache reference it may hold; null when memory runs
    // out, in which case the caller still owns the info.
    static CFileData* CreatePacked(const SPackFileInfo& info);

    CFileData(const CFileData&) = delete;
    CFileData& operator=(const CFileData&) = delete;

    int Release() override;
    void AddRef() override;
    int Read(void* destination, int length) override;
    int Seek(int offset, int origin) override;
    int GetSize() override;
    int Tell() override;
    int ExtractTo(const char* path) override;
    int GetPackIndex() override;
    int Write(const void* data, int length) override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    int VPrintf(const char* format, va_list args) override __attribute__((format(printf, 2, 0)));

    // g_ClearIO found the object still registered (and unlinked it): one Release.
    void DisposeLeaked() override;

    // As Release; *closedCleanly is false when this release closed a loose stream
    // that had a write error or whose close (the final flush) failed.
    int ReleaseReporting(bool* closedCleanly);

private:
    CFileData() = default;
    ~CFileData() = default;

    static CFileData* Allocate();
    bool IsPacked() const { return m_pack.found != 0; }

    // Loose-file branches.
    int GetSizeLoose();

    // Pack-backed branches: every access to the decoded content goes through
    // the pack seam, which checks that the pack list is still the one the
    // object was opened in.
    int ReadPacked(void* destination, int length);
    int SeekPacked(int offset, int origin);
    int ExtractPacked(const char* path);
    int GetPackIndexPacked();
    void ReleasePacked();

    FILE* m_stream = nullptr;
    int32_t m_ref = 1;
    SPackFileInfo m_pack = {};  // for a loose object only size is used: -1 until measured
};

// Drops the caller's reference on a file object of this library; false if this
// closed a loose stream whose writes or final flush failed (or file is null),
// true otherwise. For savers that must report a short write.
bool ReleaseFileChecked(IFileData* file);
