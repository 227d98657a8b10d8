// Stop 3: a ZIP pack made by scripts/demo with `zip -r`, named in a pack list,
// read through the same calls as loose files, and loaded on the background loader.

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

#include "tour.h"

namespace tour {

namespace {

// Carries the outcome from the loader's callback to Packs. finished and length are written under
// lock, and length is -1 when no buffer came, so an empty file (0) can be told from a failed load.
struct LoadResult {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int length = -1;
};

// Notifies while still holding the lock: Packs can't leave its wait until the guard is gone, so
// the condition variable on its stack isn't destroyed during the call.
void OnLoaded(const char* /*path*/, void* parameter, IBuffer* data) {
    auto* result = static_cast<LoadResult*>(parameter);
    std::lock_guard<std::mutex> guard(result->lock);
    result->length = data != nullptr ? data->GetLength() : -1;
    result->finished = true;
    result->done.notify_one();
}

}  // namespace

bool Packs(const std::string& root) {
    Heading("packs: a pack list naming one ZIP pack");
    const std::string list = "[Packs]\nPath=" + root + "/packs\n1=quests.pak\n";
    g_SaveToFile("packs.ini", list.data(), static_cast<int>(list.size()), 0);
    const int added = g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 8);
    Say("g_LoadPackList added %d pack(s); pack 1 is %s", added,
        g_GetPackName(1) != nullptr ? g_GetPackName(1) : "(none)");
    if (!Check(added == 1, "the pack made by scripts/demo loads")) return false;

    Heading("packs: files found in the pack through the ordinary calls");
    Say("quests\\intro.txt exists: %d (no loose file of that name)",
        g_IOFileExists("quests\\intro.txt"));
    IFileStruct* castle = g_LoadStructFromFile("maps\\castle.ini", 0);
    if (Check(castle != nullptr, "a section file read from the pack")) {
        int length = 0;
        Say("maps\\castle.ini from the pack: Castle.name=%s, Castle.guards=%d",
            castle->GetString("Castle", "name", &length, "?"),
            castle->GetInt("Castle", "guards", 0));
        castle->Release();
    }
    IFileData* intro = g_OpenFile("quests\\intro.txt", 1);
    if (Check(intro != nullptr, "g_OpenFile pack-only")) {
        char line[64] = {};
        // Reads at most 63 bytes into a zeroed array, which leaves a terminator for strcspn; that
        // cuts the text at its first CR or LF.
        const int read = intro->Read(line, static_cast<int>(sizeof line) - 1);
        Say("quests\\intro.txt is in pack %d, %d bytes: %.*s", intro->GetPackIndex(),
            intro->GetSize(), static_cast<int>(std::strcspn(line, "\r\n")), line);
        Check(read > 0, "read from the pack");
        intro->Release();
    }
    SPackEntry* entry = g_GetFilePack("quests\\intro.txt");
    // size is used again below to judge the background load. It starts at 0 and a failed load
    // gives -1, so two failures don't look like a match.
    int method = -1, stored = 0, size = 0, crc = 0;
    if (Check(g_GetFilePackInfo(entry, &method, &stored, &size, &crc) == 1, "g_GetFilePackInfo"))
        Say("its entry: method %d, %d stored bytes for %d, CRC-32 %08X", method, stored, size,
            static_cast<unsigned>(crc));

    Heading("packs: the background loader");
    LoadResult result;
    g_IOPostLoadFileWorkInThread("quests\\intro.txt", OnLoaded, &result);
    {
        std::unique_lock<std::mutex> wait(result.lock);
        // The predicate covers a callback that ran before this wait began, as well as spurious
        // wakeups. There is no time limit, so the step depends on the callback being called.
        result.done.wait(wait, [&] { return result.finished; });
    }
    Say("the loader handed the callback a buffer of %d bytes", result.length);
    Check(result.length == size, "the loader reads the packed file whole");

    Heading("packs: teardown");
    const int deleted = g_DeletePackList();
    Say("g_DeletePackList: %d; quests\\intro.txt exists afterwards: %d", deleted,
        g_IOFileExists("quests\\intro.txt"));
    // No loose file has this name, so once the pack list is deleted the lookup has nothing left to
    // find.
    Check(g_IOFileExists("quests\\intro.txt") == 0, "packed files are gone with their pack list");
    g_ClearIO();
    return true;
}

}  // namespace tour
