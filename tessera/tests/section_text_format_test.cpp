/*
 * Feeds small texts to g_LoadStructFromMemory and checks which sections, keys and values come out,
 * and in what order. Most of the grammar is pinned by one table of cases: Dump flattens a loaded
 * object into a single string, which is compared with the expected one. The other tests cover what
 * such a table shows badly, namely names with equal hashes, very long names and values, thousands
 * of keys, and the text written back by SaveToBuffer. The last test compares the two hash
 * functions directly. A test that loads an object holds its reference and releases it at the end.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tessera/file_struct.h>
#include <tessera/name_hash.h>

#include "sections/span_name_hash.h"

namespace {

// The whole object as "[section] key=<value> key=<value>[next] ...", values at
// their stored length, in list order.
std::string Dump(IFileStruct* object) {
    std::string dump;
    // NextSection takes no argument, so the object itself remembers the place in the section walk.
    // The key walk inside must leave that place alone, or sections would be skipped or repeated.
    for (HStructSection s = object->FirstSection(); s != nullptr; s = object->NextSection()) {
        dump += "[" + std::string(object->GetSectionName(s)) + "]";
        for (HStructKey k = object->FirstKey(s, nullptr, nullptr, 0); k != nullptr;
             k = object->NextKey(s, nullptr, nullptr, 0)) {
            int length = 0;
            // The stored length decides how much is copied, so an empty value shows as <> and
            // trailing blanks stay visible.
            const char* value = object->GetKeyString(k, &length, nullptr);
            dump += " " + std::string(object->GetKeyName(k)) + "=<" +
                    std::string(value, static_cast<size_t>(length)) + ">";
        }
    }
    return dump;
}

struct FormatCase {
    const char* text;
    const char* expected;
};

// Two rules are easiest to see by tracing rows. A repeated header reopens its first section, so in
// the [S], [], [S] row n=3 joins k=1 and [S] stays ahead of MAIN. The search for "//" begins at
// the second byte of a value: "//x" has only "/x" from there and is kept whole, while "///x" has
// "//" there and is cut to "/".
const FormatCase kFormatCases[] = {
    {"", ""},
    {" \t\r\n\v\f", ""},
    {"a=1\n[S]\nb=2", "[MAIN] a=<1>[S] b=<2>"},
    {"[S]\nx=1\n[S]\nx=2\ny=3", "[S] x=<2> y=<3>"},
    // Malformed headers: members after them go to MAIN until the next good header.
    {"[]\nk=v", "[MAIN] k=<v>"},
    {"[S]\nk=1\n[]\nm=2\n[S]\nn=3", "[S] k=<1> n=<3>[MAIN] m=<2>"},
    {"k=v\n[S", "[MAIN] k=<v>"},
    {"[S", ""},
    // A header's name is every byte up to ']', line ends included; a key may follow it.
    {"[a b\nc]k=1", "[a b\nc] k=<1>"},
    {"[ S ]\nk=1", "[ S ] k=<1>"},
    // An explicit [MAIN] and loose members are one section.
    {"k=1\n[MAIN]\nm=2", "[MAIN] k=<1> m=<2>"},
    {"[MAIN]\nm=2\n[T]\nt=1\n[]\nk=1", "[MAIN] m=<2> k=<1>[T] t=<1>"},
    // Comments run to the line end.
    {"; c=1\n// d=2\n[S] ; e=3\nk=v", "[S] k=<v>"},
    {"/x=1", "[MAIN] /x=<1>"},
    // Values: blanks after '=' skipped, trailing blanks and ';' kept, "//" ends them.
    {"key = value  ; note", "[MAIN] key=<value  ; note>"},
    {"key=abc//tail", "[MAIN] key=<abc>"},
    {"key=//x", "[MAIN] key=<//x>"},
    {"key=///x", "[MAIN] key=</>"},
    {"key=a//b\nnext=1", "[MAIN] key=<a> next=<1>"},
    {"key=a/b", "[MAIN] key=<a/b>"},
    {"k=\t\v\fv", "[MAIN] k=<v>"},
    // Empty values; a word without '=' is dropped.
    {"k=\nm=1", "[MAIN] k=<> m=<1>"},
    {"k=\r\nm=1", "[MAIN] k=<> m=<1>"},
    {"k=", "[MAIN] k=<>"},
    {"k= ", "[MAIN] k=<>"},
    {"k", ""},
    {"k\n", ""},
    {"my key=1", "[MAIN] key=<1>"},
    {"key\n\n  = 1", "[MAIN] key=<1>"},
    // A key's first byte may be '='.
    {"==5", "[MAIN] ==<5>"},
    {"=5", ""},
    {"a;b=1", "[MAIN] a;b=<1>"},
    // Line ends: CR, LF, CR LF.
    {"a=1\rb=2\r\nc=3\nd=4", "[MAIN] a=<1> b=<2> c=<3> d=<4>"},
    // Names are case-sensitive.
    {"[s]\nk=1\n[S]\nK=2\nk=3", "[s] k=<1>[S] K=<2> k=<3>"},
    // Names that share a NameHash stay separate records.
    {"[AAAAA]\nAAAAA=1\nAABOR=2\n[AABOR]\nk=3", "[AAAAA] AAAAA=<1> AABOR=<2>[AABOR] k=<3>"},
};

TEST(SectionTextFormat, TextGivesSectionsKeysAndValues) {
    for (const FormatCase& row : kFormatCases) {
        IFileStruct* object = g_LoadStructFromMemory(row.text);
        ASSERT_NE(object, nullptr) << "text: " << row.text;
        EXPECT_EQ(Dump(object), row.expected) << "text: " << row.text;
        EXPECT_EQ(object->Release(), 1);
    }
}

TEST(SectionTextFormat, CollidingNamesAreFoundByName) {
    // The rest of the test proves something only while these two names share a hash, so this is
    // checked first.
    ASSERT_EQ(NameHash("AAAAA"), NameHash("AABOR"));
    IFileStruct* object = g_LoadStructFromMemory("[S]\nAAAAA=1\nAABOR=2\n");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetInt("S", "AAAAA", -1), 1);
    EXPECT_EQ(object->GetInt("S", "AABOR", -1), 2);
    HStructSection section = object->FindSection("S");
    // Removal has to compare the name as well as the hash: AABOR must go, AAAAA must stay, and a
    // later look-up of AABOR must give the default -1 instead of its neighbour's 1.
    EXPECT_EQ(object->RemoveKey(section, "AABOR"), 1);
    EXPECT_EQ(object->GetInt("S", "AAAAA", -1), 1);
    EXPECT_EQ(object->GetInt("S", "AABOR", -1), -1);
    object->Release();
}

TEST(SectionTextFormat, LongNamesAndValuesAreKeptWhole) {
    const std::string section(3000, 's');
    const std::string key(5000, 'k');
    const std::string value = std::string(10000, 'v') + " tail";
    const std::string text = "[" + section + "]\n" + key + "=" + value + "\n";
    IFileStruct* object = g_LoadStructFromMemory(text.c_str());
    ASSERT_NE(object, nullptr);
    int length = 0;
    const char* stored = object->GetString(section.c_str(), key.c_str(), &length, nullptr);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored, static_cast<size_t>(length)), value);
    IBuffer* saved = nullptr;
    ASSERT_EQ(object->SaveToBuffer(&saved), 1);
    // Saving puts two line feeds ahead of the header and otherwise repeats the input. Here that is
    // 2 + 18010 = 18012 bytes, so a name or value cut at some fixed size would show.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved->GetData()),
                          static_cast<size_t>(saved->GetLength())),
              "\n\n" + text);
    saved->Release();
    object->Release();
}

TEST(SectionTextFormat, ManyKeysOfOneSectionKeepTheirOrder) {
    std::string text = "[Big]\n";
    constexpr int kKeys = 20000;
    for (int i = 0; i < kKeys; ++i)
        text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "k7=again\n";  // merges into the existing key, which keeps its place
    IFileStruct* object = g_LoadStructFromMemory(text.c_str());
    ASSERT_NE(object, nullptr);
    HStructSection section = object->FindSection("Big");
    // The text has 20001 key lines, but the second k7 only replaces a value, so the count stays at
    // 20000.
    ASSERT_EQ(object->GetKeyCount(section), kKeys);
    int i = 0;
    const char* name = nullptr;
    for (HStructKey k = object->FirstKey(section, &name, nullptr, 0); k != nullptr;
         k = object->NextKey(section, &name, nullptr, 0), ++i) {
        ASSERT_EQ(std::string(name), "k" + std::to_string(i));
    }
    // The right side is a std::string, so the texts are compared and not the pointers. The value
    // must also end in a zero byte right after "again", although a line feed followed it in the
    // source.
    EXPECT_EQ(object->GetString("Big", "k7", nullptr, nullptr), std::string("again"));
    EXPECT_EQ(object->GetInt("Big", "k19999", -1), 19999);
    object->Release();
}

TEST(SectionTextFormat, SpanHashIsNameHash) {
    const char* const names[] = {
        "",      "a",     "abc",        "MAIN",
        "AAAAA", "AABOR", "\xff\x80zz", "a much longer key name with spaces = and symbols"};
    for (const char* name : names) {
        // The span form takes a length in place of a closing zero. The name with bytes above 127
        // would tell the two apart if one treated them as signed.
        EXPECT_EQ(SpanNameHash(name, std::strlen(name)), NameHash(name)) << name;
    }
    // Fixed results catch a change made to both functions alike, which the comparison above would
    // let through.
    EXPECT_EQ(SpanNameHash("", 0), 305419896u);
    EXPECT_EQ(SpanNameHash("abc", 3), 3989646898u);
}

}  // namespace
