// Links against the installed libraries through their public headers only.
#include <tessera/tessera.h>
#ifdef HAVE_SKYLARK
#include <skylark/skylark.h>
#endif
#ifdef HAVE_TESSERA_ZIP
#include <tessera_zip/zip_pack_reader.h>
#endif

#include <cstdio>

// Each library prints its line only after a call into it has returned, so the last line printed
// shows how far the run got. A null result ends it with status 1, and an optional library is tried
// only where its macro is defined.
int main() {
    IBuffer* buffer = _CreateBuffer(16, 1);
    if (buffer == nullptr) return 1;
    buffer->Append("installed", 9);
    std::printf("heapwell buffer holds %d bytes\n", buffer->GetLength());
    buffer->Release();
    g_ClearIO();
    std::printf("tessera linked\n");
#ifdef HAVE_SKYLARK
    IClientLib* client = CreateClientInterface(0);
    if (client == nullptr) return 1;
    client->Release();
    std::printf("skylark linked\n");
#endif
#ifdef HAVE_TESSERA_ZIP
    if (g_GetZipPackReader() == nullptr) return 1;
    std::printf("tessera_zip linked\n");
#endif
    return 0;
}
