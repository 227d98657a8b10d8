/*
 * Checks single items and the documents that own them: how a stored value converts, how references
 * resolve, how copies stay independent and what ShowDebug prints. Most tests parse a short text
 * into a document and read it back through the typed getters. Those getters are not passive, since
 * the first read of a reference replaces it with a copy of its target, so the order of reads and
 * writes inside a test matters. Default arguments are mostly chosen to differ from the expected
 * value, so that a returned default shows up as a failure.
 */
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <tessera/ps_table.h>
#include <tessera/psds.h>

#include "psds_test_support.h"

namespace {

// Gives an address as uppercase hex digits without prefix or padding, the form the listings are
// compared with below. A 64-bit value needs at most 16 digits, so the buffer is ample.
std::string Hex(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

TEST(PsdsItem, ConversionsOfEveryStoredType) {
    auto intItem = [](int v) {
        PSDSItem i;
        i = v;
        return i;
    };
    auto uintItem = [](unsigned v) {
        PSDSItem i;
        i = v;
        return i;
    };
    auto doubleItem = [](double v) {
        PSDSItem i;
        i = v;
        return i;
    };
    auto textItem = [](const char* v) {
        PSDSItem i;
        i = v;
        return i;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        PSDSItem item;
        // True just when the int conversion is not zero: 0.5 cuts to 0 and is false, and the text
        // "true" has no digits and is false too.
        bool asBool;
        // Doubles are cut toward zero, and those outside the int range give INT32_MIN. Text is
        // read as decimal digits up to the first other character, so "0x10" gives 0 and "  +7.5e1"
        // gives 7.
        int asInt;
        // The low 32 bits of the value cut to a 64-bit integer: 2^40+5 leaves 5, and -2.9 becomes
        // -2, which is 4294967294. Text goes by its full numeric value here, so "0x10" gives 16
        // and "  +7.5e1" gives 75, unlike the int column.
        unsigned asUint;
        double asDouble;
    } rows[] = {
        {"int -3", intItem(-3), true, -3, 4294967293u, -3.0},
        {"int 0", intItem(0), false, 0, 0u, 0.0},
        {"uint max", uintItem(4294967295u), true, -1, 4294967295u, 4294967295.0},
        {"double 2.9", doubleItem(2.9), true, 2, 2u, 2.9},
        {"double -2.9", doubleItem(-2.9), true, -2, 4294967294u, -2.9},
        {"double 0.5", doubleItem(0.5), false, 0, 0u, 0.5},
        {"double 3e9", doubleItem(3e9), true, INT32_MIN, 3000000000u, 3e9},
        {"double -1", doubleItem(-1.0), true, -1, 4294967295u, -1.0},
        {"double 2^63", doubleItem(9223372036854775808.0), true, INT32_MIN, 0u,
         9223372036854775808.0},
        {"double 2^40+5", doubleItem(1099511627781.0), true, INT32_MIN, 5u, 1099511627781.0},
        {"text 42abc", textItem("42abc"), true, 42, 42u, 42.0},
        {"text abc", textItem("abc"), false, 0, 0u, 0.0},
        {"text -3", textItem("-3"), true, -3, 4294967293u, -3.0},
        {"text true", textItem("true"), false, 0, 0u, 0.0},
        {"text 0x10", textItem("0x10"), false, 0, 16u, 16.0},
        {"text  +7.5e1", textItem("  +7.5e1"), true, 7, 75u, 75.0},
        {"text 4294967295", textItem("4294967295"), true, -1, 4294967295u, 4294967295.0},
    };
    for (const auto& row : rows) {
        // The default is the opposite of the expected answer, so a getter that just returned its
        // default would fail.
        EXPECT_EQ(row.item.GetBool(!row.asBool), row.asBool) << row.name;
        EXPECT_EQ(row.item.GetInt(12345), row.asInt) << row.name;
        EXPECT_EQ(row.item.GetUint(12345), row.asUint) << row.name;
        EXPECT_EQ(row.item.GetDouble(12345), row.asDouble) << row.name;
        // Numbers are not turned into text: a numeric item gives the default "d", and only a
        // string item gives its own text.
        EXPECT_STREQ(row.item.GetString(nullptr, "d"),
                     row.item.GetType() == DS_STRING ? row.item.GetString(nullptr, nullptr) : "d")
            << row.name;
    }

    PSDSItem notANumber;
    notANumber = nan;
    EXPECT_EQ(notANumber.GetInt(0), INT32_MIN);
    EXPECT_EQ(notANumber.GetUint(7), 0u);
    EXPECT_FALSE(notANumber.GetBool(false) == false);  // GetInt gives INT32_MIN, not 0

    // Other types give the caller's default; text getters report its length.
    PSDSItem wide;
    wide.SetString(L"w\x00E9x", 3);
    EXPECT_EQ(wide.GetInt(9), 9);
    EXPECT_EQ(wide.GetDouble(1.5), 1.5);
    int length = -1;
    EXPECT_STREQ(wide.GetString(&length, "dflt"), "dflt");
    // The length is that of the default "dflt", not of the three wide characters stored.
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::wstring(wide.GetWString(&length, nullptr)), L"w\x00E9x");
    EXPECT_EQ(length, 3);
    PSDSItem number;
    number = 5;
    // With a null default the result is null and the length is set to 0, overwriting the 4 or 3
    // left from before.
    EXPECT_EQ(number.GetString(&length, nullptr), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(number.GetWString(&length, L"ab"), std::wstring(L"ab"));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(number.GetObjectW(), nullptr);
    EXPECT_EQ(number.GetTable(), nullptr);
}

// Text conversions follow the C locale whatever locale the game set.
TEST(PsdsItem, ConversionsIgnoreTheGamesLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because the pointer from setlocale may be invalidated by the next call
    // to it.
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
    PSDSItem item;
    item = "1.5";
    // The German locale uses a decimal comma, so a conversion that followed it would stop at the
    // dot and read 1, and the listing would show 2,500000.
    const double value = item.GetDouble(0);
    item = 2.5;
    const std::string listing = CaptureOutput([&] { item.ShowDebug(); });
    // Restored before the expectations, so that a failure cannot leave the German locale set for
    // later tests.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(listing, "2.500000(Double)\n");
}

TEST(PsdsItem, SettersAndStrings) {
    PSDSItem item;
    EXPECT_EQ(item.GetType(), DS_INT);
    item = std::string("a\0b", 3);
    int length = 0;
    const char* text = item.GetString(&length, nullptr);
    EXPECT_EQ(length, 3);
    // Reads one byte past the reported length on purpose: the text must end in a NUL even when it
    // holds one inside.
    EXPECT_EQ(std::string(text, 4), std::string("a\0b\0", 4));
    item.SetString("abcdef", 2);
    EXPECT_STREQ(item.GetString(&length, nullptr), "ab");
    item = std::wstring(L"x\0y", 3);
    EXPECT_EQ(item.GetType(), DS_WSTRING);
    item.GetWString(&length, nullptr);
    EXPECT_EQ(length, 3);
    // Kind 2 selects the double in the value, while a kind the setter does not know, such as 7
    // below, stores the int 0.
    SFilterNumber number{2, {0}};
    number.value.d = 0.25;
    item.SetNumber(&number);
    EXPECT_EQ(item.GetType(), DS_DOUBLE);
    EXPECT_EQ(item.GetDouble(0), 0.25);
    number.kind = 7;
    item.SetNumber(&number);
    EXPECT_EQ(item.GetType(), DS_INT);
    EXPECT_EQ(item.GetInt(9), 0);
    item.SetNumber(nullptr);
    EXPECT_EQ(item.GetType(), DS_INT);
}

// Covers references to members, nested documents, elements and tables, and those that cannot
// resolve. The parser stores them unresolved, so targets such as chain2 may come later in the text
// than the references to them.
TEST(PsdsItem, ReferencesResolveOnceFromTheOwner) {
    PSDS document;
    ASSERT_TRUE(ParseText(document,
                          "a=5 b=$a s={x=1 y=$x} r=$s.x q=$s e=$missing self=$self c=$d d=$c "
                          "[3]={name=9} t=$[3]name w=$[3].name v=$s[3] \"1\"=8 n=$1 "
                          "chain1=$chain2 chain2=$chain3 chain3=$s.y "
                          "tb=@table{\nx\ty\n} tr=$tb"));
    EXPECT_EQ(document.GetInt("b", 0), 5);
    EXPECT_EQ(document.GetType("b"), DS_INT);
    // Comes after b was first read; a reference still unresolved at this point would see 6.
    document["a"] = 6;
    EXPECT_EQ(document.GetInt("b", 0), 5);  // resolved once, a plain copy now

    EXPECT_EQ(document.GetInt("r", 0), 1);
    EXPECT_EQ(document.GetInt("$s.y", 0), 1);  // resolved from the nested document
    // q resolves to its own copy of the document s, so clearing it must leave s untouched.
    PSDS* copy = document.GetObjectW("q");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, document.GetObjectW("s"));
    copy->Clear();
    EXPECT_EQ(document.GetObjectW("s")->GetInt("x", 0), 1);

    // A missing target, a self-reference, a cycle and a dot after the bracket all fail the same
    // way: the item becomes the int 0. The default 7 is not returned, because the item exists and
    // has a number.
    for (const char* name : {"e", "self", "c", "d", "w"}) {
        EXPECT_EQ(document.GetType(name), DS_INT) << name;
        EXPECT_EQ(document.GetInt(name, 7), 0) << name;
    }
    EXPECT_EQ(document.GetInt("t", 0), 9);
    EXPECT_EQ(document.GetInt("$v.name", 0), 9);  // a '[' drops what came before it: $[3]
    EXPECT_EQ(document.GetInt("n", 0), 8);        // digits without brackets name a member
    // Follows chain2 and chain3 to $s.y, which is itself a reference to x inside s and ends at 1.
    EXPECT_EQ(document.GetInt("chain1", 0), 1);
    PSTable* tableCopy = document.GetTable("tr");  // a table is copied cell by cell
    ASSERT_NE(tableCopy, nullptr);
    EXPECT_NE(tableCopy, document.GetTable("tb"));
    EXPECT_STREQ(tableCopy->GetString(1, 2, nullptr, nullptr), "y");

    // Path lookups: dots only, digits are an index, a trailing dot names the object.
    EXPECT_EQ(document.GetVaries("$s.x"), document.GetObjectW("s")->GetItemInfo("x"));
    EXPECT_EQ(document.GetItemInfo("$s.x"), document.GetObjectW("s")->GetItemInfo("x"));
    // The trailing dot gives the item that holds the object, not a member of it.
    EXPECT_EQ(document.GetVaries("$s."), document.GetItemInfo("s"));
    EXPECT_EQ(document.GetVaries("s"), nullptr);
    EXPECT_EQ(document.GetVaries("$"), nullptr);
    EXPECT_EQ(document.GetVaries(nullptr), nullptr);
    EXPECT_EQ(document.GetInt("$3.name", 0), 9);
    // a holds an int, so the path cannot go on through it.
    EXPECT_EQ(document.GetVaries("$a.x"), nullptr);
}

// Resolving must stop at a limit instead of following 5000 links. The chain of 100 shows that
// ordinary depths still work, so a changed limit has to stay between the two.
TEST(PsdsItem, ReferenceChainsThousandsLongFailCleanly) {
    std::string text;
    const int length = 5000;
    for (int i = 0; i < length; ++i)
        text += "a" + std::to_string(i) + "=$a" + std::to_string(i + 1) + " ";
    text += "a" + std::to_string(length) + "=7 ";
    for (int i = 0; i < 100; ++i)
        text += "b" + std::to_string(i) + "=$b" + std::to_string(i + 1) + " ";
    text += "b100=8";
    PSDS document;
    ASSERT_TRUE(ParseText(document, text));
    // The failed reference becomes the int 0, which is why the default -1 does not come back.
    EXPECT_EQ(document.GetInt("a0", -1), 0);
    EXPECT_EQ(document.GetInt("b0", -1), 8);  // a chain within the limit resolves
}

TEST(PsdsItem, OperatorBracketsCreateAndResolve) {
    PSDS document;
    EXPECT_EQ(document.GetType("absent"), DS_NONE);
    EXPECT_EQ(document.GetInt("absent", 7), 7);
    EXPECT_EQ(document.GetString("absent", nullptr, "d"), std::string("d"));
    EXPECT_EQ(document.GetObjectW("absent"), nullptr);
    // Unlike the getters above, the brackets create a missing member, and a fresh item is the int
    // 0 type rather than DS_NONE.
    PSDSItem& created = document["absent"];
    EXPECT_EQ(created.GetType(), DS_INT);
    EXPECT_EQ(document.GetMemberSize(), 1);
    // A negative index is taken as 0, so this creates element 0.
    document[-4] = "zero";
    EXPECT_STREQ(document.GetString(0, nullptr, nullptr), "zero");
    EXPECT_EQ(&document[0], &document[-4]);
    EXPECT_EQ(document.GetArraySize(), 1);
    document["$x"] = 3;  // '$' is an ordinary byte here
    // Counts the named members "absent" and "$x"; element 0 is counted by GetArraySize instead.
    EXPECT_EQ(document.GetMemberSize(), 2);
    EXPECT_EQ(document.GetType("$x"), DS_NONE);  // ... but a path to the getters
}

// The source is deleted before any copy is read, so text, nested documents, tables or wide strings
// still shared with it would be read after release. The reference r is not read before copying
// either, so each copy has to resolve it for itself.
TEST(PsdsItem, CopiesSurviveTheSourcesDestruction) {
    PSDS* source = new PSDS;
    ASSERT_TRUE(ParseText(*source,
                          "name=\"a long enough text to live on the heap\" o={p={q=deep}} "
                          "t=@table{\nc1\tc2\n} r=$o.p.q"));
    (*source)["w"] = L"wide";
    PSDS copy(*source);
    PSDS assigned;
    assigned["old"] = 1;
    assigned = *source;
    PSDSItem item(*source->GetItemInfo("o"));
    delete source;

    for (PSDS* document : {&copy, &assigned}) {
        EXPECT_STREQ(document->GetString("name", nullptr, nullptr),
                     "a long enough text to live on the heap");
        EXPECT_STREQ(document->GetString("$o.p.q", nullptr, nullptr), "deep");
        ASSERT_NE(document->GetTable("t"), nullptr);
        EXPECT_STREQ(document->GetTable("t")->GetString(1, 2, nullptr, nullptr), "c2");
        EXPECT_EQ(std::wstring(document->GetWString("w", nullptr, nullptr)), L"wide");
        // The copied reference resolves inside the copy, its items' new owner.
        EXPECT_STREQ(document->GetString("r", nullptr, nullptr), "deep");
    }
    EXPECT_EQ(assigned.GetType("old"), DS_NONE);
    ASSERT_NE(item.GetObjectW(), nullptr);
    EXPECT_STREQ(item.GetObjectW()->GetString("$p.q", nullptr, nullptr), "deep");
}

// Assigning from something the target itself holds copies before it releases.
TEST(PsdsItem, AssignmentsFromInsideTheTarget) {
    PSDS document;
    ASSERT_TRUE(ParseText(document, "o={x=\"inner text\" s={y=2}} t=@table{\na\tb\n}"));
    PSDSItem& o = document["o"];
    // The source item lives in the document that o holds, and storing the text releases that
    // document.
    o = *o.GetObjectW()->GetItemInfo("x");
    EXPECT_STREQ(o.GetString(nullptr, nullptr), "inner text");
    // The new text points into the item's own buffer: skipping the 6 characters of "inner " leaves
    // "text".
    o.SetString(o.GetString(nullptr, nullptr) + 6, -1);
    EXPECT_STREQ(o.GetString(nullptr, nullptr), "text");

    PSDS outer;
    ASSERT_TRUE(ParseText(outer, "s={y=2 z={w=3}} k=1"));
    // The assigned document is a member of outer, so clearing outer first would destroy the
    // source.
    outer = *outer.GetObjectW("s");
    EXPECT_EQ(outer.GetInt("y", 0), 2);
    EXPECT_EQ(outer.GetInt("$z.w", 0), 3);
    EXPECT_EQ(outer.GetType("k"), DS_NONE);
    const PSDS& self = outer;  // the same object, reached as code that assigns it would
    outer = self;
    EXPECT_EQ(outer.GetInt("y", 0), 2);

    PSDSItem& t = document["t"];
    PSTable* table = t.GetTable();
    t = table;  // the pointer it already holds: kept, not released
    EXPECT_EQ(t.GetTable(), table);
    EXPECT_STREQ(table->GetString(1, 1, nullptr, nullptr), "a");
    *table = *table;
    PSDSItem& cell = *table->GetItem(1, 2);
    t = cell;  // the cell lives in the table t held
    EXPECT_STREQ(t.GetString(nullptr, nullptr), "b");
}

TEST(PsdsItem, ShowDebugListings) {
    PSDS document;
    // r is never read by a getter here, yet it is listed as -3(INT): the listing resolves
    // references as it goes. Elements come before named members, and a nested document or table is
    // printed right after its own line.
    ASSERT_TRUE(
        ParseText(document, "i=-3 u=0x10 d=1.5 s=\"two words\" r=$i [2]=x t=@table{\na\n}"));
    document["w"] = L"\x00E9t\x00E9";
    document["o"] = new PSDS;
    document["o"].GetObjectW()->operator[]("k") = 1;
    // Addresses change from run to run, so the expected text is built from the live pointers.
    const std::string object = Hex(document.GetObjectW("o"));
    const std::string table = Hex(document.GetTable("t"));
    const std::string expected =
        "[2]=x(1)(String)\n"
        "[d]=1.500000(Double)\n"
        "[i]=-3(INT)\n"
        "[o]=" +
        object +
        "(Object)\n"
        "[k]=1(INT)\n"
        "[r]=-3(INT)\n"
        "[s]=two words(9)(String)\n"
        "[t]=" +
        table +
        "(Table)\n"
        "[1|1]=a(1)(String)\n"
        "[u]=16(UINT)\n"
        "[w]=\xC3\xA9t\xC3\xA9(3)(WString)\n";
    EXPECT_EQ(CaptureOutput([&] { document.ShowDebug(); }), expected);
    // Addresses are printed whole: wider than 32 bits on this platform.
    EXPECT_GT(object.size(), 8u);
}

// Names compare by byte value: 'B' is 0x42, '_' is 0x5F and 'a' is 0x61. The name starting with
// 0xC3 must come last; compared as signed bytes it would be negative and come first.
TEST(PsdsItem, MembersAreOrderedByUnsignedBytes) {
    PSDS document;
    for (const char* name : {"b", "\xC3\xA9", "ab", "a", "B", "_", "a0"}) document[name] = 1;
    std::string order;
    // The list holds one string, the whole listing, so the loop runs once.
    for (const std::string& line : {CaptureOutput([&] { document.ShowDebug(); })}) order = line;
    EXPECT_EQ(order,
              "[B]=1(INT)\n[_]=1(INT)\n[a]=1(INT)\n[a0]=1(INT)\n[ab]=1(INT)\n[b]=1(INT)\n"
              "[\xC3\xA9]=1(INT)\n");
}

}  // namespace
