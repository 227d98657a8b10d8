/*
 * Flattens a document into one string by walking its sections and their members in stored order,
 * so that tests can compare content and order together.
 */
#pragma once

#include <tessera/ps_file_ini.h>

#include <string>

// The whole document as "[section]key=value|key=value|[next]...", values at
// their stored length, for comparing a document in one assertion.
inline std::string DumpIni(const PSFileIni& ini) {
    std::string dump;
    const char* sectionName = nullptr;
    int sectionLength = 0;
    for (void* s = ini.NextSection(nullptr, &sectionName, &sectionLength); s != nullptr;
         s = ini.NextSection(s, &sectionName, &sectionLength)) {
        dump += "[" + std::string(sectionName, static_cast<size_t>(sectionLength)) + "]";
        const char* key = nullptr;
        for (void* m = ini.NextMember(s, nullptr, &key, nullptr); m != nullptr;
             m = ini.NextMember(s, m, &key, nullptr)) {
            int valueLength = 0;
            // The walk gives no length for a value, so it is read again by name to get one.
            // Without it, a value holding a zero byte would be cut there.
            const char* value = ini.GetString(sectionName, key, nullptr, &valueLength);
            dump +=
                std::string(key) + "=" + std::string(value, static_cast<size_t>(valueLength)) + "|";
        }
    }
    return dump;
}
