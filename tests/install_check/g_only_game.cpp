// A game that calls only Tessera's g_ functions: its linker may drop Heapwell
// from its needed list, so Tessera has to find Heapwell on its own.
#include <tessera/tessera.h>

#include <cstdio>

int main() {
    g_SetIORootPath(nullptr);
    IFileStruct* settings = g_LoadStructFromMemory("[Game]\nName=installed\n");
    if (settings == nullptr) return 1;
    std::printf("g_ functions only: [Game] Name=%s\n",
                settings->GetString("Game", "Name", nullptr, ""));
    settings->Release();
    g_ClearIO();
    return 0;
}
