// Any bytes given to the PSDS parser either parse or fail with a message;
// lookups and listings on what was parsed must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <tessera/psds.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* silence = std::freopen("/dev/null", "w", stdout);
    (void)silence;
    std::vector<unsigned char> text(data, data + size);
    PSDS document;
    document.Init(text.data(), static_cast<unsigned>(text.size()));
    document.GetInt("$a.b", 0);
    document.GetString("$[1]", nullptr, "");
    PSDS copy(document);
    copy.ShowDebug();
    return 0;
}
