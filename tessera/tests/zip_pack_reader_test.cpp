// The ZIP pack reader on real archives: what its index reports, how it
// unpacks, and the archives it refuses whole.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <heapwell/heapwell.h>
#include <tessera/name_hash.h>
#include <tessera_zip/zip_pack_reader.h>

#include "tests/zip_test_archive.h"

namespace {

using namespace ziptest;

// Checks g_GetZipPackReader's reader against content known in advance, using archives made by the
// zip tool and archives assembled byte by byte. ReadIndexOf clears g_reported and g_totals, and
// Collect refills them while ReadIndex runs, so a test must look at them before its next
// ReadIndexOf. Entries hold offsets into the archive rather than data, so unpacking needs the
// archive's bytes, read again with ReadFile.
std::vector<SPackEntry> g_reported;
std::vector<int32_t> g_totals;

// The callback has no context parameter, so results go to the globals. Each call appends to both
// vectors, which keeps g_totals[i] paired with g_reported[i].
void Collect(uint32_t id, uint32_t offset, uint32_t size, int32_t method, uint32_t storedSize,
             int32_t total, uint32_t extra) {
    g_reported.push_back({id, offset, size, method, storedSize, 0, extra});
    g_totals.push_back(total);
}

// Reads the archive's index from its descriptor (memory 0) or from a copy in a buffer.
int ReadIndexOf(const std::string& path, bool memory) {
    g_reported.clear();
    g_totals.clear();
    const std::string bytes = ReadFile(path);
    IPackReader* reader = g_GetZipPackReader();
    if (memory) {
        IBuffer* copy = _CreateBuffer(static_cast<int>(bytes.size()), 1);
        // memcpy needs valid pointers even for a count of zero, so the empty archive skips it.
        if (!bytes.empty()) std::memcpy(copy->GetData(), bytes.data(), bytes.size());
        copy->SetLength(static_cast<int>(bytes.size()));
        // Descriptor -1 selects the memory path: the third argument then carries the buffer's
        // address instead of the archive's size. The buffer is released only after ReadIndex
        // returns.
        const int ok =
            reader->ReadIndex(-1, path.c_str(), reinterpret_cast<uintptr_t>(copy), Collect);
        copy->Release();
        return ok;
    }
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    const int ok = reader->ReadIndex(fd, path.c_str(), bytes.size(), Collect);
    close(fd);
    return ok;
}

std::string Unpacked(const std::string& archive, const SPackEntry& e) {
    std::string out(e.size, '\0');
    // For an empty entry &out[0] is the string's terminator, so the pointer is valid even when
    // e.size is 0.
    const int ok = g_GetZipPackReader()->Unpack(e.method, archive.data() + e.offset, e.storedSize,
                                                &out[0], e.size);
    EXPECT_NE(ok, 0);
    return out;
}

TEST(ZipPackReader, ReportsEveryFileOfAToolMadeArchiveUnderItsPackKey) {
    CTempDir dir;
    const std::map<std::string, std::string> files = {
        {"Data/Item.TXT", TextOf(5000, 'a')},
        {"data/empty.txt", ""},
        {"data/Maps/noise.bin", NoiseOf(3000, 7)},
        {"readme.txt", TextOf(100, 'r')},
    };
    for (const auto& f : files) WriteFile(dir / f.first, f.second);
    // The plain archive, and one with zip64 records, as streaming tools write.
    RunZip(dir.Path(), "-r", "plain.zip", "Data data readme.txt");
    RunZip(dir.Path(), "-r -fz", "zip64.zip", "Data data readme.txt");

    for (const char* archiveName : {"plain.zip", "zip64.zip"}) {
        for (bool memory : {false, true}) {
            SCOPED_TRACE(std::string(archiveName) + (memory ? " from memory" : " from disk"));
            ASSERT_EQ(ReadIndexOf(dir / archiveName, memory), 1);
            ASSERT_EQ(g_reported.size(), files.size());  // directories are not reported
            for (size_t i = 0; i < g_reported.size(); ++i) {
                EXPECT_EQ(g_totals[i], static_cast<int32_t>(files.size()));
                if (i > 0) {
                    // Strictly rising ids show both that the entries come sorted by key and that
                    // no key is reported twice.
                    EXPECT_LT(g_reported[i - 1].id, g_reported[i].id);
                }
            }
            const std::string archive = ReadFile(dir / archiveName);
            for (const auto& f : files) {
                // Rebuilds the key the reader should hash: a leading backslash, backslashes as
                // separators, lower case. "Data/Item.TXT" becomes "\data\item.txt".
                std::string key = "\\" + f.first;
                for (char& c : key) {
                    if (c == '/') c = '\\';
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                const uint32_t id = NameHash(key.c_str());
                const SPackEntry* e = nullptr;
                for (const SPackEntry& r : g_reported) {
                    if (r.id == id) e = &r;
                }
                ASSERT_NE(e, nullptr) << key;
                EXPECT_EQ(e->size, f.second.size()) << key;
                // For this reader the extra value is the CRC-32 of the unpacked content.
                EXPECT_EQ(e->extra, Crc32(f.second)) << key;
                // Method 0 is stored and 8 is deflate. The tool stores members that deflate would
                // not shrink, such as the noise, so either may appear.
                EXPECT_TRUE(e->method == 0 || e->method == 8) << key;
                EXPECT_EQ(Unpacked(archive, *e), f.second) << key;
            }
        }
    }
}

// "Img/A.bmp" and "img\a.BMP" both fold to "\img\a.bmp". Of the three members two remain, and the
// reported total must count those two, not the directory's three records.
TEST(ZipPackReader, KeepsTheLaterOfTwoNamesWithOneKey) {
    CTempDir dir;
    WriteFile(dir / "dup.zip", BuildZip({Stored("Img/A.bmp", "first"), Stored("b.txt", "b"),
                                         Stored("img\\a.BMP", "second")}));
    ASSERT_EQ(ReadIndexOf(dir / "dup.zip", false), 1);
    ASSERT_EQ(g_reported.size(), 2u);
    EXPECT_EQ(g_totals[0], 2);
    const std::string archive = ReadFile(dir / "dup.zip");
    for (const SPackEntry& e : g_reported) {
        if (e.id == NameHash("\\img\\a.bmp")) {
            EXPECT_EQ(Unpacked(archive, e), "second");
        }
    }
}

TEST(ZipPackReader, RefusesArchivesItCannotReadWhole) {
    CTempDir dir;
    WriteFile(dir / "src/a.txt", TextOf(4000, 'a'));
    WriteFile(dir / "src/b.txt", TextOf(3000, 'b'));
    RunZip(dir.Path(), "-r", "good.zip", "src");
    const std::string good = ReadFile(dir / "good.zip");
    // Keeps the cuts below meaningful: subtracting 10 or 40 from the size cannot wrap around.
    ASSERT_GT(good.size(), 200u);

    SMember encrypted = Stored("secret.txt", "hidden");
    // Bit 0 of a ZIP member's flags marks it as encrypted.
    encrypted.flags = 1;
    SMember bzip2 = Stored("packed.txt", "xx");
    bzip2.method = 12;
    SMember lyingStored = Stored("short.txt", "abc");
    // The method stays 0, so the 3 stored bytes contradict the claimed 10.
    lyingStored.size = 10;
    std::string pastDirectory = BuildZip({Stored("a.txt", "abcdef")});
    // The directory record claims 100 stored bytes where only 6 precede the directory.
    const size_t record = 30 + 5 + 6;
    // Offsets 20 and 24 hold the stored and unpacked sizes. Both change, so they still agree and
    // only the range is wrong.
    pastDirectory[record + 20] = 100;
    pastDirectory[record + 24] = 100;

    // The end record takes 22 bytes: cutting 10 breaks it, cutting 40 also takes 18 from the
    // directory. The encrypted and unsupported rows put a readable member first, so reporting
    // entries before checking them all would show up in g_reported.
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty file", ""},
        {"not a zip", std::string(4096, 'x')},
        {"end record cut off", good.substr(0, good.size() - 10)},
        {"directory cut short", good.substr(0, good.size() - 40)},
        {"only the first half", good.substr(0, good.size() / 2)},
        {"encrypted entry", BuildZip({Stored("a.txt", "plain"), encrypted})},
        {"unsupported method", BuildZip({Stored("a.txt", "plain"), bzip2})},
        {"stored sizes disagree", BuildZip({lyingStored})},
        {"stored bytes past the directory", pastDirectory},
    };
    for (const auto& row : rows) {
        WriteFile(dir / "bad.zip", row.bytes);
        for (bool memory : {false, true}) {
            EXPECT_EQ(ReadIndexOf(dir / "bad.zip", memory), 0) << row.name;
            EXPECT_TRUE(g_reported.empty()) << row.name << ": half read";
        }
    }
}

TEST(ZipPackReader, UnpackFillsTheDestinationExactlyOrFails) {
    CTempDir dir;
    const std::string text = TextOf(20000, 'u');
    WriteFile(dir / "u.txt", text);
    RunZip(dir.Path(), "-9", "u.zip", "u.txt");
    ASSERT_EQ(ReadIndexOf(dir / "u.zip", false), 1);
    ASSERT_EQ(g_reported.size(), 1u);
    const SPackEntry e = g_reported[0];
    // The rows below pass method 8 with these bytes, so the tool must really have deflated the
    // file.
    ASSERT_EQ(e.method, 8);
    const std::string archive = ReadFile(dir / "u.zip");
    const unsigned char* stored = reinterpret_cast<const unsigned char*>(archive.data()) + e.offset;
    std::string corrupt(archive.data() + e.offset, e.storedSize);
    // Inverts every seventh byte, starting with the first, and keeps the length. Unpack receives
    // no checksum, so it has to fail from the stream itself.
    for (size_t i = 0; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(~corrupt[i]);

    IPackReader* reader = g_GetZipPackReader();
    const unsigned guard = 64;
    const struct {
        const char* name;
        int method;
        const void* stored;
        unsigned storedCount;
        unsigned destinationSize;
        int expected;
    } rows[] = {
        {"whole stream", 8, stored, e.storedSize, e.size, 1},
        {"destination one short", 8, stored, e.storedSize, e.size - 1, 0},
        {"destination one long", 8, stored, e.storedSize, e.size + 1, 0},
        {"stream cut short", 8, stored, e.storedSize / 2, e.size, 0},
        {"corrupt stream", 8, corrupt.data(), e.storedSize, e.size, 0},
        {"unknown method", 12, stored, e.storedSize, e.size, 0},
        {"stored, sizes agree", 0, stored, 100, 100, 1},
        {"stored, destination short", 0, stored, 100, 99, 0},
        {"empty stored entry", 0, stored, 0, 0, 1},
    };
    for (const auto& row : rows) {
        // The guard bytes follow the destination directly, and they keep out.data() pointing at
        // real storage when the destination size is 0.
        std::vector<unsigned char> out(row.destinationSize + guard, 0xA5);
        EXPECT_EQ(reader->Unpack(row.method, row.stored, row.storedCount, out.data(),
                                 row.destinationSize),
                  row.expected)
            << row.name;
        // Checked for failing rows too: a refused unpack may leave anything inside the destination
        // but nothing beyond it.
        for (unsigned i = row.destinationSize; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xA5) << row.name << ": wrote past the destination at " << i;
        }
        // The method 0 rows copy deflated bytes as they are, so only the inflated row can match
        // the text.
        if (row.expected == 1 && row.method == 8) {
            EXPECT_EQ(std::memcmp(out.data(), text.data(), text.size()), 0) << row.name;
        }
    }
}

}  // namespace
