/*
 * Checks the document held in memory: reading texts as numbers and flags, then setting, replacing,
 * removing, walking, looking up and copying. Each test fills its own PSFileIni, mostly through
 * SetSection, whose returned handle goes on to SetMember, and then compares single reads or the
 * whole content as DumpIni writes it. The setters take a null section as Main, while FindKey finds
 * nothing in one, and the tests rely on both. The process locale is shared by all tests, so the
 * test that changes it puts it back.
 */
#include <tessera/ps_file_ini.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ini_test_dump.h"
#include "sections/ps_file_ini.h"

namespace {

// The two integer reads differ: int takes the leading digits, so 1e30 gives 1, while unsigned
// takes the exponent too and gives 0. Both keep the low 32 bits of a wider number: 4294967297 is
// 2^32 + 1 and reads as 1. In these rows a bool is true exactly where the int is not 0, hence
// false for 0.5 and for 4294967296.
TEST(IniDocument, TypedReadsOfValueTexts) {
    const struct {
        const char* value;
        int asInt;
        unsigned asUint;
        double asDouble;
        bool asBool;
    } rows[] = {
        {"3.9", 3, 3u, 3.9, true},
        {"2", 2, 2u, 2.0, true},
        {"abc", 0, 0u, 0.0, false},
        {"", 0, 0u, 0.0, false},
        {"0.5", 0, 0u, 0.5, false},
        {"  +7x", 7, 7u, 7.0, true},
        {"-1", -1, 4294967295u, -1.0, true},
        {"-1.5", -1, 4294967295u, -1.5, true},
        {"-3000000000", 1294967296, 1294967296u, -3e9, true},  // low 32 bits of the 64-bit number
        {"4294967297", 1, 1u, 4294967297.0, true},
        {"4294967296", 0, 0u, 4294967296.0, false},
        {"1e30", 1, 0u, 1e30, true},                   // 2^63 or more: 0
        {"99999999999999999999", -1, 0u, 1e20, true},  // atoi saturates at 2^63 - 1
        {"-9223372036854775808", 0, 0u, -9223372036854775808.0, false},
    };
    for (const auto& row : rows) {
        PSFileIni ini;
        // A length of -1 takes the text up to its terminating zero. The empty text is still a
        // stored member, so it reads as 0 and not as the default 99.
        ini.SetMember(ini.SetSection("S", -1), "k", -1, row.value, -1);
        EXPECT_EQ(ini.GetInt("S", "k", 99), row.asInt) << row.value;
        EXPECT_EQ(ini.GetUint("S", "k", 99u), row.asUint) << row.value;
        EXPECT_DOUBLE_EQ(ini.GetDouble("S", "k", 99.0), row.asDouble) << row.value;
        // The default is the opposite of the expected flag, so a read that fell back to it would
        // fail for true and false rows alike.
        EXPECT_EQ(ini.GetBool("S", "k", !row.asBool), row.asBool) << row.value;

        int i = 0;
        unsigned u = 0;
        double d = 0;
        bool b = !row.asBool;
        // These overloads return whether the member exists, not whether its text is a number: abc
        // gives true and writes 0.
        EXPECT_TRUE(ini.GetInt("S", "k", &i, 99)) << row.value;
        EXPECT_TRUE(ini.GetUint("S", "k", &u, 99u)) << row.value;
        EXPECT_TRUE(ini.GetDouble("S", "k", &d, 99.0)) << row.value;
        EXPECT_TRUE(ini.GetBool("S", "k", &b, !row.asBool)) << row.value;
        EXPECT_EQ(i, row.asInt) << row.value;
        EXPECT_EQ(u, row.asUint) << row.value;
        EXPECT_DOUBLE_EQ(d, row.asDouble) << row.value;
        EXPECT_EQ(b, row.asBool) << row.value;
    }
}

TEST(IniDocument, MissingMembersGiveTheDefault) {
    PSFileIni ini;
    ini.SetMember(ini.SetSection("S", -1), "k", -1, "5", -1);
    for (const char* section : {"S", "T", "s"}) {
        // T and s are asked for the k that only S holds, so a lookup that ignored the section or
        // its case would return 5. S itself is asked for a key it lacks.
        const char* key = std::strcmp(section, "S") == 0 ? "missing" : "k";
        EXPECT_EQ(ini.GetInt(section, key, 42), 42) << section;
        EXPECT_EQ(ini.GetUint(section, key, 43u), 43u) << section;
        EXPECT_EQ(ini.GetDouble(section, key, 4.5), 4.5) << section;
        EXPECT_TRUE(ini.GetBool(section, key, true)) << section;
        // A miss returns false and still writes the default, so a caller may use the variable
        // without testing the result.
        int i = 0;
        EXPECT_FALSE(ini.GetInt(section, key, &i, 42)) << section;
        EXPECT_EQ(i, 42) << section;
        bool b = false;
        EXPECT_FALSE(ini.GetBool(section, key, &b, true)) << section;
        EXPECT_TRUE(b) << section;
        // A null destination is allowed: the call then only tells whether the member exists, false
        // here and true for the k of S below.
        EXPECT_FALSE(ini.GetDouble(section, key, nullptr, 1.0)) << section;
    }
    EXPECT_TRUE(ini.GetInt("S", "k", nullptr, 0));
    EXPECT_EQ(ini.GetValue(nullptr, "k"), nullptr);
}

// The size counts the terminating zero, so size 4 leaves room for three characters of abcdef. For
// a found member the length is what was copied, 3; for a missing one it is that of the whole
// default, 6 for "longer" although only "lon" fits.
TEST(IniDocument, GetStringCopiesWithinTheSize) {
    PSFileIni ini;
    ini.SetMember(nullptr, "k", -1, "abcdef", -1);
    const struct {
        const char* key;
        int size;
        const char* def;
        const char* copied;
        int length;
        bool found;
    } rows[] = {
        {"k", 4, "xy", "abc", 3, true},
        {"k", 64, "xy", "abcdef", 6, true},
        {"k", 1, "xy", "", 0, true},
        {"missing", 4, "xy", "xy", 2, false},
        {"missing", 4, "longer", "lon", 6, false},  // the default's full length
        {"missing", 4, nullptr, "", 0, false},
    };
    for (const auto& row : rows) {
        char destination[64];
        // With no zero left in the buffer, the string compare passes only if the call wrote the
        // terminator itself.
        std::memset(destination, '#', sizeof(destination));
        // No row expects -7, so a length that was not written shows up.
        int length = -7;
        EXPECT_EQ(ini.GetString("Main", row.key, destination, row.size, row.def, &length),
                  row.found)
            << row.key << " " << row.size;
        EXPECT_STREQ(destination, row.copied) << row.key << " " << row.size;
        EXPECT_EQ(length, row.length) << row.key << " " << row.size;
    }
    char untouched[4] = "zzz";
    int length = -7;
    // Size 0 leaves no room even for the terminator: nothing is written, the length is 0, and the
    // member still counts as found.
    EXPECT_TRUE(ini.GetString("Main", "k", untouched, 0, nullptr, &length));
    EXPECT_STREQ(untouched, "zzz");
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(ini.GetString("Main", "k", nullptr, 8, nullptr, &length));

    // Without a destination the overload returns a pointer to the text, or the default pointer's
    // text on a miss, with the full length in either case.
    EXPECT_STREQ(ini.GetString("Main", "k", "d", &length), "abcdef");
    EXPECT_EQ(length, 6);
    EXPECT_STREQ(ini.GetString("Main", "none", "dflt", &length), "dflt");
    EXPECT_EQ(length, 4);
}

TEST(IniDocument, SetMemberStoresNumbersAsTextAndKeepsThePlace) {
    // A decimal comma locale must not change what is stored or read.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that the earlier
    // one returned.
    const std::string saved = previous != nullptr ? previous : "C";
    // If the locale is not installed, setlocale returns null and changes nothing, so the test goes
    // on in the old locale.
    const bool commaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;

    PSFileIni ini;
    void* s = ini.SetSection("S", -1);
    // The type of the value selects the overload: flags become 1 and 0, and a double gets six
    // decimals. In the calls with a length, 3 cuts abcdef to abc, and a null value is stored as an
    // empty text whatever length is given.
    ini.SetMember(s, "b", -1, true);
    ini.SetMember(s, "f", -1, false);
    ini.SetMember(s, "d", -1, 0.5);
    ini.SetMember(s, "i", -1, -5);
    ini.SetMember(s, "u", -1, 4294967295u);
    ini.SetMember(s, "t", -1, "abcdef", 3);
    ini.SetMember(s, "n", -1, nullptr, 5);
    ini.SetMember(s, "keyXYZ", 3, "named by length", -1);
    EXPECT_EQ(DumpIni(ini),
              "[S]b=1|f=0|d=0.500000|i=-5|u=4294967295|t=abc|n=|key=named by length|");
    // Under a decimal comma, a read that followed the locale would stop at the point of 0.500000
    // and give 0.
    EXPECT_DOUBLE_EQ(ini.GetDouble("S", "d", 0), 0.5);

    // Set again: same handle, same place, new value (longer, then shorter, then from itself).
    void* b = ini.FindKey(s, "b", -1);
    EXPECT_EQ(ini.SetMember(s, "b", -1, "a much longer value than before", -1), b);
    EXPECT_EQ(ini.SetMember(s, "b", -1, "x", -1), b);
    const char* own = ini.GetString("S", "key", nullptr, nullptr);
    // The source lies inside the value being replaced, so its bytes must survive until they are
    // copied. Two characters on, "named by length" becomes "med by length".
    ini.SetMember(s, "key", -1, own + 2, -1);
    EXPECT_EQ(DumpIni(ini), "[S]b=x|f=0|d=0.500000|i=-5|u=4294967295|t=abc|n=|key=med by length|");
    // The locale belongs to the whole process, so tests run later would otherwise inherit the
    // comma.
    std::setlocale(LC_ALL, saved.c_str());
    if (!commaLocale) GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed: ran in the C locale only";
}

TEST(IniDocument, NullSectionMeansMainAndNamesMatchExactly) {
    PSFileIni ini;
    // Creating First beforehand shows that a null section means the one named Main and not simply
    // the first in the list.
    ini.SetSection("First", -1);
    EXPECT_NE(ini.SetMember(nullptr, "k", -1, "v", -1), nullptr);
    EXPECT_EQ(ini.SetSection(nullptr, -1), ini.FindSection("Main", -1));
    // A null key stores nothing and returns null; the dump below has no extra member.
    EXPECT_EQ(ini.SetMember(nullptr, nullptr, -1, "v", -1), nullptr);
    EXPECT_EQ(DumpIni(ini), "[First][Main]k=v|");
    EXPECT_EQ(ini.FindSection("main", -1), nullptr);
    // An explicit length cuts the name, so the first four characters of Mainly match Main.
    EXPECT_EQ(ini.FindSection("Mainly", 4), ini.FindSection("Main", -1));
    // Unlike the setters, the find calls do not turn null into Main, although Main exists by now.
    EXPECT_EQ(ini.FindSection(nullptr, -1), nullptr);
    EXPECT_EQ(ini.FindKey(nullptr, "k", -1), nullptr);
    EXPECT_EQ(ini.FindKey(ini.FindSection("Main", -1), "K", -1), nullptr);
    EXPECT_EQ(ini.SetSection("First", -1), ini.FindSection("First", -1));
    // An empty name is a real section, added at the end and dumped as [].
    EXPECT_NE(ini.SetSection("", 0), nullptr);
    EXPECT_EQ(DumpIni(ini), "[First][Main]k=v|[]");
}

TEST(IniDocument, WalksAfterRemoves) {
    PSFileIni ini;
    void* a = ini.SetSection("A", -1);
    for (const char* key : {"a1", "a2", "a3"}) ini.SetMember(a, key, -1, key, -1);
    ini.SetMember(ini.SetSection("B", -1), "b1", -1, "x", -1);
    ini.SetSection("C", -1);

    EXPECT_TRUE(ini.RemoveSection("B"));
    EXPECT_FALSE(ini.RemoveSection("B"));
    EXPECT_TRUE(ini.RemoveMember(a, "a2"));
    EXPECT_FALSE(ini.RemoveMember(a, "a2"));
    EXPECT_FALSE(ini.RemoveMember(nullptr, "a1"));
    // The cast is needed because a plain nullptr fits both the name and the handle overload.
    // Removing a null handle changes nothing and still returns true.
    EXPECT_TRUE(ini.RemoveSection(static_cast<void*>(nullptr)));
    EXPECT_TRUE(ini.RemoveMember(static_cast<void*>(nullptr)));
    EXPECT_EQ(DumpIni(ini), "[A]a1=a1|a3=a3|[C]");

    // Without a section the walk starts at the first section's first member.
    const char* name = nullptr;
    const char* value = nullptr;
    void* first = ini.NextMember(nullptr, nullptr, &name, &value);
    EXPECT_STREQ(name, "a1");
    EXPECT_STREQ(value, "a1");
    // With a null section the member passed in is ignored and the first one comes back again. A
    // loop must therefore name the section from its second step on, or it would not end.
    EXPECT_EQ(ini.NextMember(nullptr, first, &name, nullptr), first);
    EXPECT_STREQ(ini.GetString("A", "a2", "gone", nullptr), "gone");

    EXPECT_TRUE(ini.RemoveMember(ini.FindKey(a, "a1", -1)));
    EXPECT_TRUE(ini.RemoveSection(ini.FindSection("C", -1)));
    // A removed name set again is a new member and goes to the end, so a2 now follows a3; only
    // replacing an existing value keeps the place.
    ini.SetMember(a, "a2", -1, "back", -1);
    EXPECT_EQ(DumpIni(ini), "[A]a3=a3|a2=back|");
    ini.Clear();
    EXPECT_EQ(ini.NextSection(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ini.NextMember(nullptr, nullptr, nullptr, nullptr), nullptr);
}

// Many sections and members: the name indexes must stay right through removes.
TEST(IniDocument, LookupsStayRightThroughRemovesInLargeLists) {
    PSFileIni ini;
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        const std::string name = "n" + std::to_string(i);
        ini.SetMember(ini.SetSection(name.c_str(), -1), name.c_str(), -1, name.c_str(), -1);
        ini.SetMember(ini.SetSection("Big", -1), name.c_str(), -1, name.c_str(), -1);
    }
    // Taking out every second entry leaves a kept neighbour beside each gap: n0 goes, n1 stays.
    for (int i = 0; i < count; i += 2) {
        const std::string name = "n" + std::to_string(i);
        ASSERT_TRUE(ini.RemoveSection(name.c_str()));
        ASSERT_TRUE(ini.RemoveMember(ini.FindSection("Big", -1), name.c_str()));
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = "n" + std::to_string(i);
        const bool kept = i % 2 == 1;
        EXPECT_EQ(ini.FindSection(name.c_str(), -1) != nullptr, kept) << name;
        EXPECT_EQ(ini.GetValue("Big", name.c_str()) != nullptr, kept) << name;
        EXPECT_EQ(ini.GetValue(name.c_str(), name.c_str()) != nullptr, kept) << name;
    }
}

// Two names of the same hash are two members, in the walked and the indexed
// section alike; removing one leaves the other.
TEST(IniDocument, NamesSharingAHashStayApart) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (int i = 0; first.empty(); ++i) {
        const std::string name = "n" + std::to_string(i);
        auto inserted =
            seen.emplace(IniNameHash(name.data(), static_cast<int32_t>(name.size())), name);
        if (!inserted.second) {
            // On a failed insert, emplace returns the entry already there, which holds the earlier
            // name of the pair.
            first = inserted.first->second;
            second = name;
        }
    }
    // With no filler the section holds just the two names and is walked; twenty more members make
    // it long enough to be indexed.
    for (int fill : {0, 20}) {
        PSFileIni ini;
        void* s = ini.SetSection("S", -1);
        for (int i = 0; i < fill; ++i) ini.SetMember(s, ("f" + std::to_string(i)).c_str(), -1, i);
        ini.SetMember(s, first.c_str(), -1, "one", -1);
        ini.SetMember(s, second.c_str(), -1, "two", -1);
        EXPECT_STREQ(ini.GetString("S", first.c_str(), nullptr, nullptr), "one") << fill;
        EXPECT_STREQ(ini.GetString("S", second.c_str(), nullptr, nullptr), "two") << fill;
        // A removal that went by the hash alone could take out the wrong member or lose the second
        // one.
        EXPECT_TRUE(ini.RemoveMember(s, first.c_str())) << fill;
        EXPECT_EQ(ini.GetValue("S", first.c_str()), nullptr) << fill;
        EXPECT_STREQ(ini.GetString("S", second.c_str(), nullptr, nullptr), "two") << fill;
    }
}

TEST(IniDocument, CopiesAreDeepAndIndependent) {
    const std::string text = "a=1\n[S]\nk=v\n";
    auto* original = new PSFileIni;
    ASSERT_TRUE(original->Init(reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<unsigned>(text.size())));
    PSFileIni constructed(*original);
    PSFileIni assigned;
    // Content from before the assignment must be gone afterwards, and the dump below would show
    // it.
    assigned.SetMember(nullptr, "old", -1, "gone", -1);
    assigned = *original;
    PSFileIni& alias = assigned;
    assigned = alias;  // self-assignment keeps the content

    // The original is changed only after both copies exist, so a shared text would show up in them
    // as "changed".
    original->SetMember(original->FindSection("S", -1), "k", -1, "changed", -1);
    original->SetMember(nullptr, "added", -1, "x", -1);
    EXPECT_EQ(DumpIni(*original), "[Main]a=1|added=x|[S]k=changed|");
    delete original;  // the copies share nothing with it

    for (PSFileIni* copy : {&constructed, &assigned}) {
        EXPECT_EQ(DumpIni(*copy), "[Main]a=1|[S]k=v|");
        // The second copy is dumped after the first has lost its Main, which shows that the copies
        // are also independent of each other.
        copy->RemoveSection("Main");
    }
    EXPECT_EQ(DumpIni(constructed), "[S]k=v|");
    EXPECT_EQ(DumpIni(assigned), "[S]k=v|");

    // A section long enough to be indexed is found by name in the copy.
    PSFileIni large;
    void* s = large.SetSection("L", -1);
    for (int i = 0; i < 100; ++i) large.SetMember(s, ("m" + std::to_string(i)).c_str(), -1, i);
    PSFileIni copy(large);
    large.Clear();
    EXPECT_EQ(copy.GetInt("L", "m73", -1), 73);
    void* m = copy.SetMember(copy.FindSection("L", -1), "m50", -1, "fifty", -1);
    // Setting m50 must return the member that the lookup finds; a stale index in the copy would
    // add a second m50 instead.
    EXPECT_EQ(copy.FindKey(copy.FindSection("L", -1), "m50", -1), m);
    EXPECT_EQ(copy.GetValue("L", "m100"), nullptr);
}

}  // namespace
