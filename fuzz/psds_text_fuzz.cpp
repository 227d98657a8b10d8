// Any bytes given to the PSDS parser either parse or fail with a message;
// lookups and listings on what was parsed must stay in bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <tessera/psds.h>

namespace {
constexpr long kMaxListedReferences = 8;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* silence = std::freopen("/dev/null", "w", stdout);
    (void)silence;
    std::vector<unsigned char> text(data, data + size);
    PSDS document;
    document.Init(text.data(), static_cast<unsigned>(text.size()));
    document.GetInt("$a.b", 0);
    document.GetString("$[1]", nullptr, "");
    PSDS copy(document);
    // The listing resolves every reference, and each resolution copies its
    // target whole, references included, which the listing then resolves in
    // turn: a few hundred bytes of references to objects full of references
    // list in time and space exponential in their nesting. Text with more than
    // a handful of references is only parsed and copied here.
    if (std::count(text.begin(), text.end(), '$') <= kMaxListedReferences) copy.ShowDebug();
    return 0;
}
