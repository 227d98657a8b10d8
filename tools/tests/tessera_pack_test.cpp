// tessera pack ls/test, cat, extract and key over real ZIP packs made with zip.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>
#include <tessera/name_hash.h>

#include "tool_run.h"

namespace {

using nlohmann::json;
using tool_test::CTempDir;
using tool_test::ReadFile;
using tool_test::RunTool;
using tool_test::SRun;

// The child changes to the test directory before it calls execv, so a relative path here would be
// looked up there and not where the test itself was started.
const std::string kTessera = TESSERA_TOOL;

// The repeated wording makes the text shrink under deflate, which the ls test depends on when it
// expects fewer stored bytes than decoded ones.
std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + " of the big file\n";
    return text;
}

// A game root with packs/data.zip: a deflated big file, stored small ones, and
// a pack list naming it.
class PackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.Write("src/data/big.txt", Lines(400));
        m_dir.Write("src/data/maps/Castle.ini", "[Castle]\nname=Grey\n");
        m_dir.Write("src/data/plain.txt", "stored as is\n");
        m_dir.Write("game/packs.ini", "[Packs]\nPath=packs\n1=data.zip\n");
        m_dir.Write("game/data/loose.txt", "a loose file\n");
        m_dir.MakeDirectory("game/packs");
        // zip runs inside src, so entry names start at data/. With -r it also records data/maps/
        // itself, yet the ls test expects 3 entries: directories are not counted.
        Zip({"-q", "-9", "-r", "../game/packs/data.zip", "data/big.txt", "data/maps"});
        // A second run adds to the archive already there; -0 turns compression off, which gives
        // the tests an entry with method 0.
        Zip({"-q", "-0", "../game/packs/data.zip", "data/plain.txt"});
    }
    void Zip(const std::vector<std::string>& args) {
        ASSERT_EQ(RunTool("/usr/bin/zip", args, "", m_dir.Path() + "/src").exitCode, 0);
    }
    std::string Pack() const { return m_dir.Path() + "/game/packs/data.zip"; }
    SRun Tool(std::vector<std::string> args) const {
        return RunTool(kTessera, args, "", m_dir.Path());
    }

    // Flips one byte in the middle of the stored bytes of the named entry.
    void Corrupt(const std::string& name) {
        // Walks the local headers from the start of the archive, each 30 fixed bytes, then name,
        // extra field and stored bytes, and stops at the first signature that differs, where the
        // central directory begins.
        std::string zip = ReadFile(Pack());
        for (size_t p = 0; zip.compare(p, 4, "PK\x03\x04") == 0;) {
            // Reads a little-endian number from its highest byte down: bytes 2C 01 give 1, then 1
            // << 8 | 0x2C = 300. The cast keeps bytes above 0x7F from being sign-extended.
            auto le = [&](size_t at, int bytes) {
                uint32_t v = 0;
                for (int i = bytes - 1; i >= 0; --i)
                    v = v << 8 | static_cast<unsigned char>(zip[at + i]);
                return v;
            };
            const uint32_t stored = le(p + 18, 4);
            const uint32_t nameLength = le(p + 26, 2);
            const size_t data = p + 30 + nameLength + le(p + 28, 2);
            // XOR with a nonzero value is sure to change the byte and leaves the sizes and offsets
            // as they were. In the 13 bytes of data/plain.txt it hits index 6, the space after
            // "stored", which becomes 'u'.
            if (zip.compare(p + 30, nameLength, name) == 0) zip[data + stored / 2] ^= 0x55;
            p = data + stored;
        }
        std::ofstream(Pack(), std::ios::binary | std::ios::trunc) << zip;
    }

    // gtest builds a new fixture for each test, so a pack damaged in one test does not reach
    // another.
    CTempDir m_dir;
};

TEST_F(PackFixture, LsListsEveryEntryByNameWithItsNumbers) {
    const SRun run = Tool({"pack", "ls", "game/packs/data.zip"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "game/packs/data.zip: 3 entries");
    const size_t big = run.out.find("data/big.txt");
    const size_t castle = run.out.find("data/maps/Castle.ini");
    const size_t plain = run.out.find("data/plain.txt");
    ASSERT_NE(big, std::string::npos);
    EXPECT_LT(big, castle);
    EXPECT_LT(castle, plain);

    const json listed = json::parse(Tool({"pack", "ls", "--json", "game/packs/data.zip"}).out);
    const json& entries = listed[0]["entries"];
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["name"], "data/big.txt");
    EXPECT_EQ(entries[0]["size"], Lines(400).size());
    EXPECT_EQ(entries[0]["method"], 8);
    EXPECT_LT(entries[0]["stored"].get<int>(), entries[0]["size"].get<int>());
    EXPECT_EQ(entries[2]["method"], 0);
    const std::string storedText = "stored as is\n";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(storedText.data()),
                        static_cast<uInt>(storedText.size())));
    EXPECT_EQ(entries[2]["crc32"], crc);
    // The same entries through the pack list.
    const json viaList =
        json::parse(Tool({"pack", "ls", "--json", "--root", "game", "--packs", "packs.ini"}).out);
    EXPECT_EQ(viaList[0]["pack"], "packs\\data.zip");
    EXPECT_EQ(viaList[0]["entries"], entries);
}

TEST_F(PackFixture, TestFindsACorruptedStoredAndACorruptedDeflatedEntry) {
    const SRun clean = Tool({"pack", "test", "game/packs/data.zip"});
    EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out, "");
    Corrupt("data/plain.txt");
    Corrupt("data/big.txt");
    const SRun bad = Tool({"pack", "test", "game/packs/data.zip"});
    EXPECT_EQ(bad.exitCode, 1);
    const std::string prefix = "game/packs/data.zip: error: ";
    // A damaged deflate stream may fail to decode or decode to wrong bytes, so only the start of
    // its line is fixed here; a stored entry is a plain copy, which leaves the CRC-32 to expose
    // the change.
    EXPECT_NE(bad.out.find(prefix + "data/big.txt: "), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(prefix + "data/plain.txt: CRC-32 "), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("Castle"), std::string::npos) << bad.out;
    EXPECT_EQ(std::count(bad.out.begin(), bad.out.end(), '\n'), 2);
    // A check through the game's lookups names the library's cause.
    const SRun check = Tool({"check", "--root", "game", "--packs", "packs.ini", "data\\big.txt"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out.rfind("data\\big.txt: error: pack packs\\data.zip: entry ", 0), 0u)
        << check.out;
    EXPECT_NE(check.out.find("fails to decode"), std::string::npos) << check.out;
}

TEST_F(PackFixture, CatAndExtractGiveTheSourceBytes) {
    const std::vector<std::string> game = {"--root", "game", "--packs", "packs.ini"};
    // Puts the options right after the subcommand: {"cat", x} becomes cat --root game --packs
    // packs.ini x. args must hold at least the subcommand.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, game.begin(), game.end());
        return Tool(args);
    };
    EXPECT_EQ(with({"cat", "data\\big.txt"}).out, Lines(400));
    EXPECT_EQ(with({"cat", "data\\loose.txt"}).out, "a loose file\n");  // a loose file first
    const SRun missing = with({"cat", "data\\none.txt"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "data\\none.txt: error: no such file under the root or in the packs\n");

    ASSERT_EQ(with({"extract", "--all", "out"}).exitCode, 0);
    for (const char* name : {"data/big.txt", "data/maps/Castle.ini", "data/plain.txt"}) {
        EXPECT_EQ(ReadFile(m_dir.Path() + "/out/" + name), ReadFile(m_dir.Path() + "/src/" + name))
            << name;
    }
    // The pack spells the name Castle.ini: the lookup ignores case, while the written file takes
    // the spelling of the request.
    ASSERT_EQ(
        with({"extract", "-o", "picked", "data\\maps\\castle.ini", "data\\loose.txt"}).exitCode, 0);
    EXPECT_EQ(ReadFile(m_dir.Path() + "/picked/data/maps/castle.ini"), "[Castle]\nname=Grey\n");
    EXPECT_EQ(ReadFile(m_dir.Path() + "/picked/data/loose.txt"), "a loose file\n");
    // The first .. cancels data and the second would climb above picked, so the name has to be
    // refused.
    const SRun escape = with({"extract", "-o", "picked", "data\\..\\..\\evil.txt"});
    EXPECT_EQ(escape.exitCode, 1);
    EXPECT_NE(escape.err.find("leaves the output directory"), std::string::npos) << escape.err;
}

TEST_F(PackFixture, KeyNamesThePackKeyIdAndHoldingPack) {
    const SRun run = Tool({"key", "--root", "game", "--packs", "packs.ini", "--io-path", "data",
                           "maps/CASTLE.ini", "none.txt"});
    // A name found in no pack is an answer, not a failure, so the exit code stays 0.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The literal id pins the hash itself: a changed NameHash would alter both sides of the second
    // line but only one side of the first.
    EXPECT_EQ(
        run.out,
        "maps/CASTLE.ini: key \\data\\maps\\castle.ini id 2890064632 in pack 1 packs\\data.zip\n"
        "none.txt: key \\data\\none.txt id " +
            std::to_string(NameHash("\\data\\none.txt")) + " in no pack\n");
}

}  // namespace
