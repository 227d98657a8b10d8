/*
 * Checks loading from and saving to files below a temporary root. WriteRaw and ReadRaw handle the
 * bytes directly, so a test can compare the exact saved text, while Init loads that text into a
 * second document to prove that it means the same. Failures fall into two kinds: a load that stops
 * at bad text keeps what it read so far, whereas a file that cannot be read, or a save that is
 * refused, leaves the document or the old file as it was.
 */
#include <tessera/ps_file_ini.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ini_test_dump.h"
#include "temp_root.h"

namespace {

class IniFileTest : public TempRootTest {};

TEST_F(IniFileTest, InitReadsTheGameFile) {
    MakeDir("cfg");
    WriteRaw("cfg/game.ini", "a=1\n[S]\nb = two words ; note\n");
    PSFileIni ini;
    // The path is given with a backslash and must find the file written with a forward slash.
    ASSERT_TRUE(ini.Init("cfg\\game.ini"));
    EXPECT_EQ(DumpIni(ini), "[Main]a=1|[S]b=two words |");

    WriteRaw("empty.ini", "");
    // The same document is loaded again: an empty file is a success and clears what was there.
    EXPECT_TRUE(ini.Init("empty.ini"));
    EXPECT_EQ(DumpIni(ini), "");

    WriteRaw("bad.ini", "k=1\n[bad name]\nj=2\n");
    // A blank is not allowed in a section header, so parsing stops there: k, read before it,
    // stays, and j is not reached.
    EXPECT_FALSE(ini.Init("bad.ini"));
    EXPECT_EQ(DumpIni(ini), "[Main]k=1|");
}

TEST_F(IniFileTest, InitOfAMissingFileLeavesTheDocumentUnchanged) {
    PSFileIni ini;
    ini.SetMember(nullptr, "k", -1, "v", -1);
    EXPECT_FALSE(ini.Init("missing.ini"));
    MakeDir("dir");
    // A directory exists but cannot be read as a file, and counts as a failed load like a missing
    // one.
    EXPECT_FALSE(ini.Init("dir"));
    EXPECT_FALSE(ini.Init(static_cast<const char*>(nullptr)));
    EXPECT_EQ(DumpIni(ini), "[Main]k=v|");
}

TEST_F(IniFileTest, SaveWritesSectionsAndMembersByteForByte) {
    PSFileIni ini;
    ini.SetMember(ini.SetSection("S", -1), "k", -1, "v", -1);
    ini.SetSection("T", -1);
    ASSERT_TRUE(ini.Save("out.ini"));
    // Two line feeds follow the members of each section, including the last section and one
    // without members.
    EXPECT_EQ(ReadRaw("out.ini"), "[S]\nk=v\n\n\n[T]\n\n\n");

    // Texts that read back the same are written as they are, blanks and '=' included.
    PSFileIni plain;
    void* s = plain.SetSection("Main", -1);
    plain.SetMember(s, "a", -1, "b=c", -1);
    plain.SetMember(s, "empty", -1, "", -1);
    plain.SetMember(s, "words", -1, "two words ", -1);
    plain.SetMember(s, "q", -1, "say \"hi\"", -1);
    ASSERT_TRUE(plain.Save("plain.ini"));
    EXPECT_EQ(ReadRaw("plain.ini"), "[Main]\na=b=c\nempty=\nwords=two words \nq=say \"hi\"\n\n\n");

    PSFileIni none;
    // A document without sections still creates its file, with no bytes in it.
    ASSERT_TRUE(none.Save("none.ini"));
    EXPECT_TRUE(Exists("none.ini"));
    EXPECT_EQ(ReadRaw("none.ini"), "");
}

// A name or value that would not read back unquoted is saved between quotes
// and loads again exactly.
TEST_F(IniFileTest, SavedQuotedTextsReadBackTheSame) {
    // Key and value are quoted independently, each only if it needs it. A slash would end a plain
    // value, so a/b is quoted. The two bytes of the accented letter force quotes on a key but not
    // on a value, and neither does a zero byte inside a value.
    const struct {
        std::string key;
        std::string value;
        std::string line;  // as saved
    } rows[] = {
        {"my key", "x;y", "\"my key\"=\"x;y\""},
        {"path", "a/b", "path=\"a/b\""},
        {"k", "// not a comment", "k=\"// not a comment\""},
        {"k", " leading blank", "k=\" leading blank\""},
        {"k", "\ttab", "k=\"\ttab\""},
        {"k", "=5", "k=\"=5\""},
        {"k", "[S]", "k=\"[S]\""},
        {"k", "two\nlines\r\n", "k=\"two\nlines\r\n\""},
        {"", "empty key", "\"\"=empty key"},
        {"a=b", "1", "\"a=b\"=1"},
        {"k;", "1", "\"k;\"=1"},
        {"trailing ", "v", "\"trailing \"=v"},
        {"caf\xC3\xA9", "th\xC3\xA9", "\"caf\xC3\xA9\"=th\xC3\xA9"},
        {"nul", std::string("a\0b", 3), std::string("nul=a\0b", 7)},
    };
    for (const auto& row : rows) {
        PSFileIni ini;
        // Lengths are passed explicitly because the value a\0b would end at its zero byte if it
        // were measured.
        ini.SetMember(ini.SetSection("S", -1), row.key.data(), static_cast<int>(row.key.size()),
                      row.value.data(), static_cast<int>(row.value.size()));
        // This member shows that reading resumes at the right place after the quoted text.
        ini.SetMember(ini.SetSection("S", -1), "after", -1, "1", -1);
        ASSERT_TRUE(ini.Save("q.ini")) << row.line;
        EXPECT_EQ(ReadRaw("q.ini"), "[S]\n" + row.line + "\nafter=1\n\n\n") << row.line;

        PSFileIni back;
        ASSERT_TRUE(back.Init("q.ini")) << row.line;
        void* member = back.FindKey(back.FindSection("S", -1), row.key.data(),
                                    static_cast<int>(row.key.size()));
        ASSERT_NE(member, nullptr) << row.line;
        const char* value = nullptr;
        // With a null section this gives the first member, which is the row's own since it was
        // stored before "after". The compare takes the stored size, so bytes behind a zero are
        // checked as well.
        back.NextMember(nullptr, nullptr, nullptr, &value);
        EXPECT_EQ(std::string(value, row.value.size()), row.value) << row.line;
        EXPECT_EQ(back.GetInt("S", "after", 0), 1) << row.line;
    }
}

// Random documents over the bytes the format treats specially: every one that
// saves loads back as the same document, and only documents holding what
// quotes cannot carry are refused.
TEST_F(IniFileTest, RandomDocumentsThatSaveLoadBackTheSame) {
    // The zero byte is added separately, since building a string from a literal stops at the first
    // zero.
    const std::string alphabet = std::string("ab_Z9 \t\r\n;/=\"[]*\xC3\xA9") + '\0';
    // The fixed seed gives the same documents in each run, so a failure can be repeated.
    std::mt19937 random(20261222);
    auto text = [&](size_t longest) {
        std::string out(random() % (longest + 1), ' ');
        for (char& c : out) c = alphabet[random() % alphabet.size()];
        return out;
    };
    auto plainName = [&](size_t longest) {
        std::string out(random() % (longest + 1), ' ');
        for (char& c : out) c = "abZ_9"[random() % 5];
        return out;
    };
    // Values come straight from the walk and not by name as in DumpIni: a random key may hold a
    // zero byte, where a lookup by name would end.
    auto walk = [](const PSFileIni& ini) {
        std::string dump;
        const char* name = nullptr;
        int length = 0;
        for (void* s = ini.NextSection(nullptr, &name, &length); s != nullptr;
             s = ini.NextSection(s, &name, &length)) {
            dump.append("[").append(name, static_cast<size_t>(length)).append("]");
            const char* key = nullptr;
            const char* value = nullptr;
            for (void* m = ini.NextMember(s, nullptr, &key, &value); m != nullptr;
                 m = ini.NextMember(s, m, &key, &value))
                dump.append(key).append("=").append(value).append("|");
        }
        return dump;
    };
    int saved = 0;
    for (int round = 0; round < 300; ++round) {
        PSFileIni ini;
        bool carriable = true;
        bool quote = false;
        for (int s = random() % 4; s > 0; --s) {
            const bool oddSection = random() % 8 == 0;
            const std::string section = oddSection ? text(4) : plainName(6);
            // Section names cannot be quoted, so one byte other than a letter, digit or underscore
            // makes the document impossible to save. The cast matters because isalnum is undefined
            // for negative char values.
            for (char c : section)
                carriable = carriable && (isalnum(static_cast<unsigned char>(c)) || c == '_');
            void* handle = ini.SetSection(section.data(), static_cast<int>(section.size()));
            for (int m = random() % 6; m > 0; --m) {
                const std::string key = random() % 2 ? plainName(5) : text(5);
                const std::string value = text(8);
                // A quote is only a possible reason for refusal: inside a text that needs no
                // quotes it is saved as it is.
                quote = quote || (key + value).find('"') != std::string::npos;
                ini.SetMember(handle, key.data(), static_cast<int>(key.size()), value.data(),
                              static_cast<int>(value.size()));
            }
        }
        const bool ok = ini.Save("random.ini");
        // The check runs one way: a refusal needs a cause, but a document with a quote may also
        // save, and then must load back the same.
        EXPECT_TRUE(ok || !carriable || quote) << "refused without cause: " << walk(ini);
        if (!ok) continue;
        ++saved;
        PSFileIni back;
        ASSERT_TRUE(back.Init("random.ini")) << ReadRaw("random.ini");
        EXPECT_EQ(walk(back), walk(ini)) << ReadRaw("random.ini");
    }
    // Refused rounds skip the comparison, so without this limit the test could pass having
    // compared hardly anything.
    EXPECT_GT(saved, 100);
}

// What quotes cannot carry fails the save and leaves an existing file as it was.
TEST_F(IniFileTest, SaveRefusesTextsThatCannotReadBack) {
    // A quote inside quoted text would end it early. The key a "b" needs quotes for its blank and
    // so cannot be written, while a value such as say "hi" needs none and can.
    const struct {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
    } rows[] = {
        {"blank in a section name", "My Section", "k", "v"},
        {"quote in a section name", "S\"", "k", "v"},
        {"quote in a key that needs quotes", "S", "a \"b\"", "v"},
        {"quote in a value that needs quotes", "S", "k", " \"x\""},
        {"value starting with a quote", "S", "k", "\"x"},
    };
    for (const auto& row : rows) {
        // The file is written anew for each row, so a save that emptied it before failing would be
        // noticed.
        WriteRaw("keep.ini", "old=1\n");
        PSFileIni ini;
        ini.SetMember(ini.SetSection(row.section, -1), row.key, -1, row.value, -1);
        EXPECT_FALSE(ini.Save("keep.ini")) << row.name;
        EXPECT_EQ(ReadRaw("keep.ini"), "old=1\n") << row.name;
    }
}

TEST_F(IniFileTest, SaveReportsFailedCreatesAndWrites) {
    PSFileIni ini;
    // This value is larger than a usual stream buffer, so writing it can fail midway. The one-byte
    // value further down fits the buffer, and its failure appears only at the flush, which Save
    // must check too.
    ini.SetMember(nullptr, "k", -1, std::string(100000, 'x').c_str(), -1);
    EXPECT_FALSE(ini.Save("no_such_dir\\out.ini"));
    EXPECT_FALSE(ini.Save(nullptr));
    // Every write to /dev/full fails with "no space left", at the latest when
    // the stream is flushed.
    g_SetIORootPath("/dev");
    EXPECT_FALSE(ini.Save("full"));
    PSFileIni small;
    small.SetMember(nullptr, "k", -1, "v", -1);
    EXPECT_FALSE(small.Save("full"));
}

}  // namespace
