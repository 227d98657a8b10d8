#pragma once

// Real archives for the pack tests: a fresh temporary directory, files written
// into it, ZIP archives made from them by the zip tool or written byte by byte
// (for the archives no tool makes: encrypted, truncated, lying).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ziptest {

inline uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A fresh directory, removed with everything in it at the end of the test.
class CTempDir {
public:
    CTempDir() {
        char pattern[] = "/tmp/tessera_pack_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_path = made != nullptr ? made : "";
    }
    ~CTempDir() { RemoveTree(m_path); }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

// Writes the file, creating the directories along the way.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs `zip <options> <archive> <members...>` in directory; the archive path is relative to it.
inline void RunZip(const std::string& directory, const std::string& options,
                   const std::string& archive, const std::string& members) {
    const std::string command = "cd '" + directory + "' && zip -q -X " + options + " '" + archive +
                                "' " + members + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Text that deflates well, and bytes that do not.
inline std::string TextOf(size_t size, char seed) {
    std::string text;
    while (text.size() < size) text += std::string("line ") + seed + " of the game data\n";
    text.resize(size);
    return text;
}

inline std::string NoiseOf(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// One member of a hand-written archive; its bytes are stored as given.
struct SMember {
    std::string name;
    std::string stored;
    uint16_t method = 0;
    uint32_t size = 0;  // the uncompressed size it claims
    uint16_t flags = 0;
    uint32_t crc = 0;
};

inline SMember Stored(const std::string& name, const std::string& content) {
    SMember m;
    m.name = name;
    m.stored = content;
    m.size = static_cast<uint32_t>(content.size());
    m.crc = Crc32(content);
    return m;
}

inline void Put16(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A complete single-disk archive of the members, in the layout every ZIP tool writes.
inline std::string BuildZip(const std::vector<SMember>& members) {
    std::string archive;
    std::string directory;
    for (const SMember& m : members) {
        const uint32_t local = static_cast<uint32_t>(archive.size());
        Put32(&archive, 0x04034b50u);
        Put16(&archive, 20);
        Put16(&archive, m.flags);
        Put16(&archive, m.method);
        Put32(&archive, 0);  // time and date
        Put32(&archive, m.crc);
        Put32(&archive, static_cast<uint32_t>(m.stored.size()));
        Put32(&archive, m.size);
        Put16(&archive, static_cast<uint32_t>(m.name.size()));
        Put16(&archive, 0);
        archive += m.name;
        archive += m.stored;

        Put32(&directory, 0x02014b50u);
        Put16(&directory, 20);
        Put16(&directory, 20);
        Put16(&directory, m.flags);
        Put16(&directory, m.method);
        Put32(&directory, 0);
        Put32(&directory, m.crc);
        Put32(&directory, static_cast<uint32_t>(m.stored.size()));
        Put32(&directory, m.size);
        Put16(&directory, static_cast<uint32_t>(m.name.size()));
        Put16(&directory, 0);  // extra
        Put16(&directory, 0);  // comment
        Put16(&directory, 0);  // disk
        Put16(&directory, 0);  // internal attributes
        Put32(&directory, 0);  // external attributes
        Put32(&directory, local);
        directory += m.name;
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(archive.size());
    archive += directory;
    Put32(&archive, 0x06054b50u);
    Put16(&archive, 0);
    Put16(&archive, 0);
    Put16(&archive, static_cast<uint32_t>(members.size()));
    Put16(&archive, static_cast<uint32_t>(members.size()));
    Put32(&archive, static_cast<uint32_t>(directory.size()));
    Put32(&archive, directoryOffset);
    Put16(&archive, 0);
    return archive;
}

}  // namespace ziptest
