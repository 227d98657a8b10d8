// Loading a pack list from its list file, a section file read as a game file.
#include <tessera/file_struct.h>
#include <tessera/pack.h>

#include "io/exception_guard.h"
#include "pack/pack_list.h"

extern "C" TESSERA_API int g_LoadPackList(const char* listFile, const char* section,
                                          IPackReader* reader, int maxPacks) {
    return NoThrow(0, [&]() -> int {
        CPackListPin list(reader, maxPacks);
        IFileStruct* file = g_LoadStructFromFile(listFile, 0);
        if (file == nullptr) return 0;
        const int added = g_LoadPackListFromHandle(file, section, reader, maxPacks);
        file->Release();
        return added;
    });
}
