// The end-to-end demo: one run through the file and data library and the
// network client, as a game would use them, printing every step.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tour.h"

namespace tour {

namespace {
int g_failures = 0;
}

void Heading(const char* title) { std::printf("\n== %s\n", title); }

void Say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("   ", stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    va_end(args);
}

bool Check(bool ok, const char* what) {
    if (!ok) {
        ++g_failures;
        std::printf("   FAILED: %s\n", what);
    }
    return ok;
}

}  // namespace tour

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <empty directory to use as the game root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    tour::Files(root);
    tour::Data(root);
    tour::Packs(root);
    tour::Network();
    std::printf("\n== done: %s\n",
                tour::g_failures == 0 ? "every step behaved" : "some steps FAILED");
    return tour::g_failures == 0 ? 0 : 1;
}
