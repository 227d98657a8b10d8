// Settings texts shared by the section-file and INI benchmarks, so both
// readers are timed on the same bytes. Deterministic: the same text on every
// run and in every benchmark binary.
//
// The texts keep to what both readers accept alike: section and key names of
// letters, digits and underscore; `;` comments on lines of their own; values
// without `;`, `/`, quotes or line breaks; LF line ends.
#ifndef BENCH_SETTINGS_TEXTS_H
#define BENCH_SETTINGS_TEXTS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace settings_texts {

// Small deterministic generator (xorshift32) for varied values.
inline uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

inline void AppendValue(std::string& out, uint32_t& state) {
    static const char* const kWords[] = {"low", "medium", "high",   "ultra",      "on",
                                         "off", "auto",   "window", "fullscreen", "default"};
    char piece[64];
    switch (NextRandom(state) % 4) {
        case 0:
            std::snprintf(piece, sizeof piece, "%u", NextRandom(state) % 100000u);
            break;
        case 1:
            std::snprintf(piece, sizeof piece, "%u.%03u", NextRandom(state) % 1000u,
                          NextRandom(state) % 1000u);
            break;
        case 2:
            std::snprintf(piece, sizeof piece, "%s %s", kWords[NextRandom(state) % 10],
                          kWords[NextRandom(state) % 10]);
            break;
        default:
            std::snprintf(piece, sizeof piece, "-%u", NextRandom(state) % 5000u);
            break;
    }
    out += piece;
}

}  // namespace settings_texts

// About 200 KB: 50 sections of 40 keys; every key has a comment line above
// it, each section a comment block and a blank line before its header.
inline std::string MakeTypicalSettingsText() {
    using namespace settings_texts;
    std::string out;
    out.reserve(220 * 1024);
    uint32_t state = 0x2545F491u;
    char line[160];
    out += "; Game client settings\n; generated for benchmarks\n";
    for (int s = 0; s < 50; ++s) {
        std::snprintf(line, sizeof line,
                      "\n; Section %d: options of one subsystem of the client\n[Subsystem_%02d]\n",
                      s, s);
        out += line;
        for (int k = 0; k < 40; ++k) {
            std::snprintf(line, sizeof line,
                          "; option %d of section %d, changed in the options screen of the game\n",
                          k, s);
            out += line;
            std::snprintf(line, sizeof line, "Option_%02d_Setting_%02d=", s, k);
            out += line;
            AppendValue(out, state);
            out += '\n';
        }
    }
    return out;
}

// About 20 MB: one section of 400,000 keys of about 50 bytes a line.
inline std::string MakeOneSectionText() {
    using namespace settings_texts;
    std::string out;
    out.reserve(21 * 1024 * 1024);
    uint32_t state = 0x9E3779B9u;
    char line[160];
    out += "; one large section\n[Items]\n";
    for (int k = 0; k < 400000; ++k) {
        std::snprintf(line, sizeof line, "item_key_%07d=item value text %07d ", k, k);
        out += line;
        AppendValue(out, state);
        out += '\n';
    }
    return out;
}

#endif  // BENCH_SETTINGS_TEXTS_H
