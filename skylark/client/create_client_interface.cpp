#include <skylark/skylark.h>

#include "client/game_client.h"

// No exception leaves the library: a client that cannot be made (no memory,
// no event, no buffer) is reported as null.
extern "C" SKYLARK_API IClientLib* CreateClientInterface(uint32_t bufferSize) {
    try {
        CGameClient* client = new CGameClient(bufferSize);
        client->AddRef();
        return client;
    } catch (...) {
        return nullptr;
    }
}
