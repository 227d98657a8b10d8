/*
 * Checks the text format itself by parsing blocks of memory, with no files involved. A table pairs
 * small blocks with the expected dump and result, random blocks test the limits of the parser, and
 * the remaining tests cover replacing a document and a section of many members. A parse that fails
 * returns false but keeps the members stored before the error, so the dump is compared in both
 * cases.
 */
#include <tessera/ps_file_ini.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "ini_test_dump.h"

namespace {

// Only views the string's bytes, so the string must outlive the parse.
const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Each block is parsed alone; the document is dumped as "[section]key=value|...".
TEST(IniTextFormat, BlocksGiveSectionsMembersAndResult) {
    // A key stays pending until a value, a line end or a semicolon stores it. So "flag" with a
    // line end gives an empty member, while at the end of the block it is dropped, and in "k [S]
    // v" it crosses the header and lands in S. In "path=a/b" the slash ends the value, and b
    // becomes a key of its own.
    const struct {
        const char* name;
        std::string block;
        // For a failed parse this is the part before the error: "a=b=c", then "=5", keeps a and
        // does not reach z.
        std::string expected;
        bool parsed;
    } rows[] = {
        {"main then section, value keeps blank before ;", "a=1\n[S]\nb = two words ; note",
         "[Main]a=1|[S]b=two words |", true},
        {"single slash ends a value", "path=a/b\n", "[Main]path=a|b=|", true},
        {"quoted key and value", "\"my key\"=\"x;y\"", "[Main]my key=x;y|", true},
        {"quoted value spans lines", "k=\"l1\nl2\"", "[Main]k=l1\nl2|", true},
        {"empty quoted key", "\"\"=v\n", "[Main]=v|", true},
        {"key alone on a line", "flag\n", "[Main]flag=|", true},
        {"key at the end of the block is dropped", "flag", "", true},
        {"value at the end of the block is kept", "k=v", "[Main]k=v|", true},
        {"value runs over =", "a=b=c\n", "[Main]a=b=c|", true},
        {"= without key fails, earlier member stays", "a=b=c\n=5\nz=1", "[Main]a=b=c|", false},
        {"= is optional", "size 10", "[Main]size=10|", true},
        {"several = skipped", "k = = v", "[Main]k=v|", true},
        {"slash before a value skipped", "k=/v", "[Main]k=v|", true},
        {"trailing slash", "k=v/", "[Main]k=v|", true},
        {"CR LF line ends", "a=1\r\nb=2\r\n", "[Main]a=1|b=2|", true},
        {"semicolon comment stores pending key", "k;c\nj=2", "[Main]k=|j=2|", true},
        {"double slash comment", "// c=1\nk=v // x", "[Main]k=v |", true},
        {"comment to the end of the block", "k=1\n; last", "[Main]k=1|", true},
        {"block comment", "/* x */ k=1", "[Main]k=1|", true},
        {"block comment keeps the key pending", "k /* c\n */ v", "[Main]k=v|", true},
        {"unclosed block comment", "k=1\n/* open", "[Main]k=1|", false},
        {"star slash needs its own star", "/*/ k=1", "", false},
        {"blank in a header", "a=1\n[My Section]\nb=2", "[Main]a=1|", false},
        {"unclosed header", "[S", "", false},
        {"empty header", "[]\nk=v", "[]k=v|", true},
        {"header keeps the key pending", "k [S] v", "[S]k=v|", true},
        {"unclosed quote", "a=1\nb=\"open", "[Main]a=1|", false},
        {"other bytes skipped without a key", "$%k=1", "[Main]k=1|", true},
        {"Main found again", "a=1\n[Main]\nb=2", "[Main]a=1|b=2|", true},
        {"headers alone make empty sections", "[S]\n[]\n", "[S][]", true},
        {"set again keeps the place", "a=1\nb=2\na=3", "[Main]a=3|b=2|", true},
        {"names match by case", "[s]\n[S]\nk=1\nK=2", "[s][S]k=1|K=2|", true},
        {"no terminating zero needed", std::string("k=v\0w\n", 6), std::string("[Main]k=v\0w|", 12),
         true},
        {"empty block", "", "", true},
    };
    for (const auto& row : rows) {
        PSFileIni ini;
        // The size alone marks the end of the block, which lets a row hold a zero byte inside a
        // value.
        EXPECT_EQ(ini.Init(Bytes(row.block), static_cast<unsigned>(row.block.size())), row.parsed)
            << row.name;
        EXPECT_EQ(DumpIni(ini), row.expected) << row.name;
    }
}

// Arbitrary bytes in a block of exactly their size: the parser never reads
// past the end (the sanitizer build checks) and always ends.
TEST(IniTextFormat, ArbitraryBytesParseWithinTheBlock) {
    const std::string alphabet = "ab_ \t\r\n;/=\"[]*x";
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        const size_t size = random() % 40;
        // The block has exactly the size given to Init, so a read one byte past it leaves the
        // allocation and the sanitizer can report it. For size 0 one byte is allocated while Init
        // is still told 0.
        std::unique_ptr<unsigned char[]> block(new unsigned char[size == 0 ? 1 : size]);
        // Odd rounds draw from characters that the format uses, to get deep into the parser; even
        // rounds take any byte value.
        for (size_t i = 0; i < size; ++i)
            block[i] = static_cast<unsigned char>(round % 2 ? alphabet[random() % alphabet.size()]
                                                            : random() % 256);
        PSFileIni ini;
        // The result is not checked, since either one is right for random bytes.
        ini.Init(block.get(), static_cast<unsigned>(size));
        DumpIni(ini);
    }
}

TEST(IniTextFormat, InitReplacesTheDocumentAndRefusesNull) {
    PSFileIni ini;
    const std::string first = "[A]\nx=1";
    ASSERT_TRUE(ini.Init(Bytes(first), static_cast<unsigned>(first.size())));
    const std::string second = "y=2";
    ASSERT_TRUE(ini.Init(Bytes(second), static_cast<unsigned>(second.size())));
    EXPECT_EQ(DumpIni(ini), "[Main]y=2|");
    // A null block fails and also empties the document, so y is gone afterwards.
    EXPECT_FALSE(ini.Init(nullptr, 10));
    EXPECT_EQ(DumpIni(ini), "");

    // The block may be a text of the document itself.
    ini.SetMember(nullptr, "text", -1, "[T]\nz=3", -1);
    int length = 0;
    // The pointer leads into the document that Init is about to replace, so the old text must stay
    // readable until it has been parsed.
    const char* own = ini.GetString("Main", "text", nullptr, &length);
    ASSERT_TRUE(
        ini.Init(reinterpret_cast<const unsigned char*>(own), static_cast<unsigned>(length)));
    EXPECT_EQ(DumpIni(ini), "[T]z=3|");
}

// Also when an error stops the parse: what was stored is found by name, and a
// repeated name keeps its first place.
TEST(IniTextFormat, OneSectionOfManyMembersKeepsOrderAndLastValue) {
    std::string block = "[Big]\n";
    const int count = 20000;
    for (int i = 0; i < count; ++i)
        block += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    // Two names are repeated before the line without a key stops the parse. The last k7 comes
    // after the error and must not count, which leaves "again" as its value.
    block += "k7=again\nk19999=last\n=error\nk7=after the error\n";
    PSFileIni ini;
    ASSERT_FALSE(ini.Init(Bytes(block), static_cast<unsigned>(block.size())));
    int seen = 0;
    const char* name = nullptr;
    // The null section serves for the first step only, where Big is the first section; later steps
    // must name it, or the walk would start over.
    for (void* m = ini.NextMember(nullptr, nullptr, &name, nullptr); m != nullptr;
         m = ini.NextMember(ini.FindSection("Big", -1), m, &name, nullptr)) {
        // Member number n must be named kn, so a repeated name that moved or was added twice would
        // break the sequence or the count.
        ASSERT_EQ(std::string(name), "k" + std::to_string(seen));
        ++seen;
    }
    EXPECT_EQ(seen, count);
    EXPECT_STREQ(ini.GetString("Big", "k7", nullptr, nullptr), "again");
    EXPECT_STREQ(ini.GetString("Big", "k19999", nullptr, nullptr), "last");
    EXPECT_EQ(ini.GetInt("Big", "k12345", -1), 12345);
    EXPECT_EQ(ini.GetValue("Big", "k20000"), nullptr);
}

}  // namespace
