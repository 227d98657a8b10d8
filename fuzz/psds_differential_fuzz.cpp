// The same bytes parsed twice: by Parse, which reads nested objects in one
// pass, and by ParseMatched, which matches every object's braces first. The
// two must agree on success, on the message printed, on where the cursor
// stops and on the whole tree stored (members, elements, types, values,
// texts, nested documents, table cells), failed parses included. Any
// difference aborts with both sides on standard error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <tessera/io.h>
#include <tessera/psds.h>

#include "psds/psds_parser.h"

namespace {

std::string g_messages;

void Capture(const char* line) {
    g_messages += line;
    g_messages += '\n';
}

struct SOutcome {
    bool parsed;
    std::string messages;
    ptrdiff_t stop;
    std::string tree;
};

SOutcome Run(const uint8_t* data, size_t size, bool onePass) {
    std::vector<unsigned char> text(data, data + size);
    unsigned char* begin = text.data();
    unsigned char* cursor = begin;
    PSDS document;
    g_messages.clear();
    SOutcome outcome;
    outcome.parsed = onePass ? CPSDSParser::Parse(document, cursor, begin + size, nullptr)
                             : CPSDSParser::ParseMatched(document, cursor, begin + size, nullptr);
    outcome.messages = g_messages;
    outcome.stop = cursor - begin;
    outcome.tree = CPSDSParser::DescribeTree(document);
    return outcome;
}

void Differ(const char* what, const std::string& matched, const std::string& onePass) {
    std::fprintf(stderr, "PSDS parses differ in %s\n--- matched:\n%s\n--- one pass:\n%s\n", what,
                 matched.c_str(), onePass.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool captured = (g_SetLogCallback(Capture), true);
    (void)captured;
    const SOutcome matched = Run(data, size, false);
    const SOutcome onePass = Run(data, size, true);
    if (matched.parsed != onePass.parsed) {
        Differ("success", matched.parsed ? "parsed" : "failed",
               onePass.parsed ? "parsed" : "failed");
    }
    if (matched.messages != onePass.messages)
        Differ("messages", matched.messages, onePass.messages);
    if (matched.stop != onePass.stop) {
        Differ("the stop", std::to_string(matched.stop), std::to_string(onePass.stop));
    }
    if (matched.tree != onePass.tree) Differ("the tree", matched.tree, onePass.tree);
    return 0;
}
