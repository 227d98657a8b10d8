/*
 * Checks the XML reader from file to entries and back. Loading turns an attribute of a child of
 * the root into an entry keyed "attribute id", and a "value" attribute also into one keyed by the
 * bare id; saving groups the keys with a space back into items by the text after it. Tests on the
 * fixture write a file, load it and compare the flattened entries, or save and compare bytes. The
 * other tests need no files: they cover the entry operations and the text form of numbers, which
 * must not depend on the locale.
 */
#include <tessera/xml_reader.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "temp_root.h"
#include "xml/number_text.h"

namespace {

// What Save puts first, compared byte for byte, the CR LF included.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n";

// The comment, the text and the nested element must leave no trace: the one item gives four
// entries, three from its attributes and one for the bare id.
const char kFireballFile[] =
    "<?xml version=\"1.0\" ?>\n"
    "<spells>\n"
    "  <!-- only the root's child elements count -->\n"
    "  <spell id=\"fireball\" value=\"10\" level=\"3\">text <deeper id=\"x\"/></spell>\n"
    "</spells>\n";

// Every entry as "key=value;" in key order.
std::string Entries(XMLReader& reader) {
    // Each value is fetched again by its listed key, so this also checks that listed keys can be
    // found.
    std::string all;
    for (const std::wstring& key : reader.GetVarName()) {
        all += WideToUtf8(key) + "=" + WideToUtf8(reader.GetString(key.c_str())) + ";";
    }
    return all;
}

class XmlReaderTest : public TempRootTest {
protected:
    // An absolute system path, widened because Load and Save take wide strings.
    std::wstring Path(const std::string& name) const { return Utf8ToWide(OsPath(name)); }

    XMLReader LoadedFireball() {
        WriteRaw("spells.xml", kFireballFile);
        XMLReader reader;
        // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(reader.Load(Path("spells.xml").c_str(), "id"), 1);
        return reader;
    }
};

TEST_F(XmlReaderTest, LoadsEveryAttributeOfEachItemAndTheBareValue) {
    WriteRaw("spells.xml", kFireballFile);
    XMLReader reader;
    // Filled beforehand to show that Load appends to the list and does not clear it.
    std::list<std::wstring> ids{L"earlier"};
    ASSERT_EQ(reader.Load(Path("spells.xml").c_str(), "id", &ids), 1);
    EXPECT_EQ(Entries(reader),
              "fireball=10;id fireball=fireball;level fireball=3;value fireball=10;");
    EXPECT_EQ(reader.GetInt(L"fireball"), 10);
    // Name and id are joined by a space, so this reads the entry "level fireball".
    EXPECT_EQ(reader.GetInt(L"level", L"fireball"), 3);
    EXPECT_EQ(ids, (std::list<std::wstring>{L"earlier", L"fireball"}));

    // Saving keeps only the entries: "skill" elements under "root", CR LF line ends.
    ASSERT_EQ(reader.Save(Path("saved.xml").c_str(), "id"), 1);
    // The id comes first, then the attributes by name. The bare "fireball" entry is not written;
    // value="10" comes from "value fireball".
    EXPECT_EQ(ReadRaw("saved.xml"), std::string(kDeclaration) +
                                        "<root>\r\n"
                                        "    <skill id=\"fireball\" level=\"3\" value=\"10\" />\r\n"
                                        "</root>\r\n");
}

TEST_F(XmlReaderTest, LoadResultsAndWhatTheyAdd) {
    using namespace std::string_literals;
    // The result and the entries are checked separately, since an item can be skipped while the
    // load still returns 1. With an empty id the bare value gets the empty key and the others end
    // in a space, as in "key ". The rows with zero bytes need the s suffix, without which the text
    // would end at the first zero. In the CR LF row "a\r\nb\rc" becomes "a\nb\nc": a pair and a
    // lone CR each give one line feed.
    const struct {
        const char* name;
        std::string file;  // "-": no file at all
        const char* idAttribute;
        int result;
        const char* entries;
        // Number of ids appended to the list, one for each item that has the id attribute.
        size_t ids;
    } rows[] = {
        {"item without the id attribute is skipped",
         "<r><a value=\"1\"/><b id=\"x\" hp=\"2\"/></r>", "id", 1, "hp x=2;id x=x;", 1},
        {"another id attribute", "<r><b id=\"x\" key=\"k\" value=\"3\"/></r>", "key", 1,
         "id k=x;k=3;key k=k;value k=3;", 1},
        {"empty id", "<r><b key=\"\" value=\"v\"/></r>", "key", 1, "=v;key =;value =v;", 1},
        {"root without a child element", "<r>text</r>", "id", 0, "", 0},
        {"no root element", "<?xml version=\"1.0\" ?>", "id", 0, "", 0},
        {"unparsable", "<r><b id=\"1\"></r>", "id", 0, "", 0},
        {"empty file", "", "id", 0, "", 0},
        {"a UTF-8 sequence cut short at the end", "<r><b id=\"1\" v=\"F\xCC\xCC\"/></r>\xCC", "id",
         0, "", 0},
        {"a lead byte without its continuation", "<r><b id=\"1\" v=\"\xE6\xBC\"/></r>", "id", 0, "",
         0},
        {"missing file", "-", "id", 0, "", 0},
        // The parser reads line ends as line feeds and the text up to its first zero byte.
        {"CR LF and a lone CR read as line feeds",
         "<r>\r\n<b id=\"1\" v=\"a\r\nb\rc\nd\r\"/></r>\r", "id", 1, "id 1=1;v 1=a\nb\nc\nd\n;", 1},
        {"bytes after a zero byte are not read", "<r><b id=\"1\" v=\"x\"/></r>\0<<<"s, "id", 1,
         "id 1=1;v 1=x;", 1},
        {"a zero byte inside the markup", "<r><b id=\"1\"\0 v=\"x\"/></r>"s, "id", 0, "", 0},
        {"nothing before a zero byte", "\0<r><b id=\"1\"/></r>"s, "id", 0, "", 0},
    };
    for (const auto& row : rows) {
        if (row.file != "-") WriteRaw("case.xml", row.file);
        XMLReader reader;
        std::list<std::wstring> ids;
        EXPECT_EQ(reader.Load(Path("case.xml").c_str(), row.idAttribute, &ids), row.result)
            << row.name;
        EXPECT_EQ(Entries(reader), row.entries) << row.name;
        EXPECT_EQ(ids.size(), row.ids) << row.name;
        // Removed so that the "missing file" row does not find the file of the row before it.
        unlink(OsPath("case.xml").c_str());
    }
}

// Nesting a parser would recurse through until the stack runs out is refused;
// markup that only looks like nesting (quoted, in comments) does not count.
TEST_F(XmlReaderTest, HostileNestingIsRefusedWithoutCrashing) {
    // The good item stands before the nesting, so a refused file must also leave nothing of what
    // precedes the deep part.
    const auto nested = [](int depth, const std::string& inner) {
        std::string text = "<r><b id=\"1\" v=\"x\"/>";
        for (int i = 0; i < depth; ++i) text += "<n>";
        text += inner;
        for (int i = 0; i < depth; ++i) text += "</n>";
        return text + "</r>";
    };
    // 200 nested elements load and 300 are refused, so the limit lies between. A depth count that
    // took the quoted "/>" for real end marks would come out too low, and one that counted the '<'
    // in comments or CDATA too high.
    const struct {
        const char* name;
        std::string file;
        int result;
    } rows[] = {
        {"100,000 levels", nested(100000, ""), 0},
        {"quoted end marks do not hide depth", nested(300, "<q a=\"/>/>/>\" b='/>'/>"), 0},
        {"200 levels", nested(200, ""), 1},
        {"start tags in a comment and CDATA",
         "<r><b id=\"1\" v=\"x\"/><!-- " + std::string(20000, '<') + " --><c><![CDATA[" +
             nested(300, "") + "]]></c></r>",
         1},
    };
    for (const auto& row : rows) {
        WriteRaw("deep.xml", row.file.c_str());
        XMLReader reader;
        EXPECT_EQ(reader.Load(Path("deep.xml").c_str(), "id"), row.result) << row.name;
        EXPECT_EQ(reader.GetVarNum(), row.result == 1 ? 2u : 0u) << row.name;  // "id 1", "v 1"
    }
}

TEST_F(XmlReaderTest, LoadingNeverReplacesAnEntry) {
    WriteRaw(
        "one.xml",
        "<r><s id=\"a\" hp=\"1\"/><s id=\"a\" hp=\"2\" mp=\"3\"/><s id=\"b\" value=\"4\"/></r>");
    WriteRaw("two.xml", "<r><s id=\"b\" value=\"5\" sp=\"6\"/><s id=\"c\" hp=\"7\"/></r>");
    XMLReader reader;
    // Set takes the value first and the key second. This key is the one that item "c" of the
    // second file would otherwise fill.
    reader.Set(L"kept", L"hp c");
    std::list<std::wstring> ids;
    ASSERT_EQ(reader.Load(Path("one.xml").c_str(), "id", &ids), 1);
    ASSERT_EQ(reader.Load(Path("two.xml").c_str(), "id", &ids), 1);
    // Within a file the first item with an id wins per attribute; the second
    // file only adds keys that are new; nothing loaded replaces what was set.
    EXPECT_EQ(Entries(reader),
              "b=4;hp a=1;hp c=kept;id a=a;id b=b;id c=c;mp a=3;sp b=6;value b=4;");
    // The list gets an id for each item read, repeated ones included, even where the item added no
    // entry.
    EXPECT_EQ(ids, (std::list<std::wstring>{L"a", L"a", L"b", L"b", L"c"}));
}

TEST_F(XmlReaderTest, PathMustContainLowerCaseXml) {
    WriteRaw("upper.XML", kFireballFile);
    XMLReader reader;
    reader.Set(L"1", L"hp a");
    // A path without ".xml" is a success that reads nothing, so a result of 1 does not prove that
    // entries were added. Save refuses the same path with 0 and leaves the file as it was.
    EXPECT_EQ(reader.Load(Path("upper.XML").c_str(), "id"), 1);  // loads nothing
    EXPECT_EQ(reader.GetVarNum(), 1u);
    EXPECT_EQ(reader.Save(Path("upper.XML").c_str(), "id"), 0);
    EXPECT_EQ(ReadRaw("upper.XML"), kFireballFile);

    // ".xml" may stand anywhere; '\' separates directories like '/'.
    WriteRaw("a.xml.bak", kFireballFile);
    std::string backslashed = OsPath("a.xml.bak");
    // m_root.size() is the index of the '/' that OsPath puts after the root.
    backslashed[m_root.size()] = '\\';
    EXPECT_EQ(reader.Load(Utf8ToWide(backslashed).c_str(), "id"), 1);
    EXPECT_EQ(reader.GetInt(L"fireball"), 10);
}

TEST(XmlReaderEntries, AddSetSmartSetAndErase) {
    XMLReader reader;
    // Add keeps an existing value and returns 0. Set replaces it and returns 1, or returns 0 when
    // the key is new, although the value is stored then too.
    EXPECT_EQ(reader.Add(L"old", L"k"), 1);
    EXPECT_EQ(reader.Add(L"new", L"k"), 0);
    EXPECT_STREQ(reader.GetString(L"k"), L"old");
    EXPECT_EQ(reader.Set(L"new", L"k"), 1);
    EXPECT_STREQ(reader.GetString(L"k"), L"new");
    EXPECT_EQ(reader.Set(7, L"n"), 0);

    // A value equal to the default is not stored, and an entry already there is removed: "n" held
    // 7 and is gone after this call.
    reader.SmartSet(5, L"n", 5);
    EXPECT_EQ(reader.GetString(L"n"), nullptr);
    reader.SmartSet(5, L"n", 0);
    EXPECT_STREQ(reader.GetString(L"n"), L"5");
    // 4294967295 and -1 have the same 32 bits and count as equal here, so no entry appears.
    reader.SmartSet(4294967295u, L"u", -1);
    EXPECT_EQ(reader.GetString(L"u"), nullptr);
    reader.SmartSet(2.5f, L"f", 2.5f);
    EXPECT_EQ(reader.GetString(L"f"), nullptr);
    reader.SmartSet(2.0f, L"f", 2.5f);
    EXPECT_STREQ(reader.GetString(L"f"), L"2.");
    reader.SmartSet(L"same", L"s", L"same");
    EXPECT_EQ(reader.GetString(L"s"), nullptr);
    reader.SmartSet(L"other", L"s", L"same");
    EXPECT_STREQ(reader.GetString(L"s"), L"other");
    // The value and the default point into the reader's own entries, so the call has to be done
    // with them before it frees or overwrites the old text.
    reader.SmartSet(reader.GetString(L"s"), L"s", reader.GetString(L"k"));  // its own texts
    EXPECT_STREQ(reader.GetString(L"s"), L"other");
    reader.Set(reader.GetString(L"s"), L"s");
    EXPECT_STREQ(reader.GetString(L"s"), L"other");

    EXPECT_EQ(reader.Erase(L"s"), 1);
    EXPECT_EQ(reader.Erase(L"s"), 0);
    reader.Set(L"x", L"hp a");
    EXPECT_EQ(reader.Erase(L"hp", L"a"), 1);
    // "k", "n" and "f" are left.
    EXPECT_EQ(reader.GetVarNum(), 3u);
    reader.Clear();
    EXPECT_EQ(reader.GetVarNum(), 0u);
    EXPECT_EQ(reader.GetVarName().size(), 0u);
}

TEST(XmlReaderEntries, ReadersTrimAndConvert) {
    XMLReader reader;
    reader.Set(L" 42 ", L"spaced");
    reader.Set(L"abc", L"word");
    reader.Set(L"\t7", L"tab");
    reader.Set(L"99999999999", L"huge");
    reader.Set(L"-99999999999", L"tiny");
    reader.Set(L" 1.5e2x ", L"float");
    reader.Set(L"1e39", L"beyond");
    reader.Set(L"12", L"hp a");
    // Leading blanks are skipped and reading stops at the first character that does not fit. "
    // 1.5e2x " thus gives 1 as an int, stopping at the point, and 150 as a float, stopping at the
    // x. Integers out of range are clamped to the nearest limit, and text without a number gives
    // 0.
    const struct {
        const wchar_t* key;
        int asInt;
        float asFloat;
    } rows[] = {
        {L"spaced", 42, 42.0f},
        {L"word", 0, 0.0f},
        {L"tab", 7, 7.0f},
        {L"huge", INT32_MAX, 99999999999.0f},
        {L"tiny", INT32_MIN, -99999999999.0f},
        {L"float", 1, 150.0f},
        {L"absent", 0, 0.0f},
    };
    for (const auto& row : rows) {
        const std::string name = WideToUtf8(row.key);
        EXPECT_EQ(reader.GetInt(row.key), row.asInt) << name;
        // The same bits as the int: "-99999999999" is clamped to INT32_MIN and reads as
        // 2147483648.
        EXPECT_EQ(reader.GetDword(row.key), static_cast<uint32_t>(row.asInt)) << name;
        EXPECT_EQ(reader.GetFloat(row.key), row.asFloat) << name;
    }
    // 1e39 is above the largest float, about 3.4e38, and becomes infinity.
    EXPECT_EQ(reader.GetFloat(L"beyond"), HUGE_VALF);

    EXPECT_EQ(reader.GetInt(L"hp", L"a"), 12);
    EXPECT_EQ(reader.GetInt(L"hp", L"b"), 0);
    // The default is used when the entry is absent. With a null id the name alone is the key, so
    // the next line finds "spaced" and ignores its default.
    EXPECT_EQ(reader.GetInt(L"hp", L"b", -3), -3);
    EXPECT_EQ(reader.GetInt(L"spaced", nullptr, -3), 42);
    EXPECT_EQ(reader.GetDword(L"hp", L"b", 9u), 9u);
    EXPECT_EQ(reader.GetFloat(L"hp", L"b", 0.5f), 0.5f);
    EXPECT_EQ(reader.GetFloat(L"hp", L"a"), 12.0f);
    EXPECT_STREQ(reader.GetString(L"hp", L"a"), L"12");
    EXPECT_STREQ(reader.GetString(L"hp", L"b", L"dflt"), L"dflt");
    EXPECT_STREQ(reader.GetString(L"word", nullptr, L"dflt"), L"abc");
}

TEST(XmlNumberText, FloatsAsTheOriginalRuntimePrintsThem) {
    // Ten significant digits with trailing zeros dropped but the point kept, hence "2.". A float
    // is widened first, so 0.1f shows its own error as 0.1000000015. Exponents from -1 to 9 are
    // written plainly: 1234567936 has exponent 9 and stays, 1e10 has 10 and turns exponential,
    // with at least three exponent digits. In 1000000.0625 three decimals fit, and the half goes
    // up to .063 where rounding to even would give .062.
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {2.0f, "2."},
        {0.1f, "0.1000000015"},
        {0.0, "0."},
        {-2.5f, "-2.5"},
        {0.5f, "0.5"},
        {123.456f, "123.4560013"},
        {0.05f, "5.000000075e-002"},  // exponent below -1: exponential
        {0.01f, "9.999999776e-003"},
        {1234567936.0f, "1234567936"},  // all ten digits before the point: no point
        {1e10f, "1.e+010"},
        {-1e10f, "-1.e+010"},
        {12345678848.0f, "1.234567885e+010"},
        {3.4028234663852886e38, "3.402823466e+038"},
        {1.401298464324817e-45, "1.401298464e-045"},
        {1000000.0625f, "1000000.063"},  // a true halfway case rounds away from zero
        {9.9999999996, "10."},           // a carry out of the first digit
        {1e100, "1.e+100"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(GcvtText(row.value, 10), row.text) << row.text;
    }

    // A game that sets a locale with a decimal comma changes nothing.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // On null the locale is unchanged, so skipping here needs no restore. The old name was copied
    // into a string because a later setlocale call may overwrite the returned one.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
    EXPECT_EQ(GcvtText(0.1f, 10), "0.1000000015");
    XMLReader reader;
    reader.Set(2.5f, L"f");
    EXPECT_STREQ(reader.GetString(L"f"), L"2.5");
    EXPECT_EQ(reader.GetFloat(L"f"), 2.5f);
    // The locale belongs to the whole process. The checks before this are EXPECTs, since a failed
    // ASSERT would return and leave it set for later tests.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(XmlReaderEntries, NumberTextsRoundTrip) {
    XMLReader reader;
    reader.Set(2.0f, L"two");
    reader.Set(0.1f, L"tenth");
    // An unsigned number is stored as signed text: 4294967295 becomes "-1", and GetDword turns
    // that back into the same 32 bits.
    reader.Add(4294967295u, L"dword");
    reader.Add(-17, L"int");
    reader.Set(1e-7f, L"small");
    EXPECT_STREQ(reader.GetString(L"two"), L"2.");
    EXPECT_STREQ(reader.GetString(L"tenth"), L"0.1000000015");
    EXPECT_STREQ(reader.GetString(L"dword"), L"-1");
    EXPECT_STREQ(reader.GetString(L"small"), L"1.000000012e-007");
    EXPECT_EQ(reader.GetFloat(L"two"), 2.0f);
    // Exact equality is right here: nine significant digits are enough to restore a float, and ten
    // are stored.
    EXPECT_EQ(reader.GetFloat(L"tenth"), 0.1f);
    EXPECT_EQ(reader.GetFloat(L"small"), 1e-7f);
    EXPECT_EQ(reader.GetDword(L"dword"), 4294967295u);
    EXPECT_EQ(reader.GetInt(L"int"), -17);
}

TEST_F(XmlReaderTest, DeleteElementRemovesTheItemsTwoPartEntries) {
    XMLReader reader = LoadedFireball();
    reader.Set(L"x", L"note fireball");
    reader.Set(L"y", L"note fireball2");
    reader.Set(L"z", L"fireball x");  // "fireball" before the space: not the item's
    // Removes the entries whose text after the space is exactly this id, so "note fireball2"
    // stays. The bare "fireball" entry stays as well.
    reader.DeleteElement(L"fireball");
    EXPECT_EQ(Entries(reader), "fireball=10;fireball x=z;note fireball2=y;");

    // Without its "id <id>" entry nothing is removed, whatever the file called its ids.
    reader.Set(L"1", L"hp ice");
    reader.DeleteElement(L"ice");
    EXPECT_EQ(reader.GetInt(L"hp", L"ice"), 1);
}

TEST_F(XmlReaderTest, SavesItemsInKeyOrder) {
    // Items appear in the order in which the sorted keys first mention them: "a zeta" sorts before
    // "level alpha", so zeta comes first. A bare key has no attribute name and is not written. An
    // entry "id alpha" = "beta" opens an item beta, which "x beta" then joins, while "level alpha"
    // gets an item of its own. A value containing a double quote is put between single quotes.
    const struct {
        const char* name;
        std::list<std::pair<const wchar_t*, const wchar_t*>> entries;  // key, value
        const char* items;
    } rows[] = {
        {"empty dictionary", {}, "<root />\r\n"},
        {"bare keys only", {{L"a", L"1"}, {L"b", L"2"}}, "<root />\r\n"},
        {"items by their first key, id first, attributes by name",
         {{L"name zeta", L"b"}, {L"level alpha", L"1"}, {L"a zeta", L"x"}, {L"zeta", L"v"}},
         "<root>\r\n"
         "    <skill id=\"zeta\" a=\"x\" name=\"b\" />\r\n"
         "    <skill id=\"alpha\" level=\"1\" />\r\n"
         "</root>\r\n"},
        {"an id entry that names another id",
         {{L"id alpha", L"beta"}, {L"level alpha", L"1"}, {L"x beta", L"2"}},
         "<root>\r\n"
         "    <skill id=\"beta\" x=\"2\" />\r\n"
         "    <skill id=\"alpha\" level=\"1\" />\r\n"
         "</root>\r\n"},
        {"id after the first space, spaces and all",
         {{L"hp two words", L"<&\"'>"}},
         "<root>\r\n"
         "    <skill id=\"two words\" hp='&lt;&amp;&quot;&apos;&gt;' />\r\n"
         "</root>\r\n"},
    };
    for (const auto& row : rows) {
        XMLReader reader;
        // The pairs hold the key first, Set wants the value first.
        for (const auto& entry : row.entries) reader.Set(entry.second, entry.first);
        ASSERT_EQ(reader.Save(Path("out.xml").c_str(), "id"), 1) << row.name;
        EXPECT_EQ(ReadRaw("out.xml"), std::string(kDeclaration) + row.items) << row.name;
    }
}

TEST_F(XmlReaderTest, SaveRefusesNamesThatWouldNotReadBack) {
    // The part before the first space becomes an attribute name, so it must not be empty, begin
    // with a digit, ':' or '-', or contain '=', a quote, '<' or a control character. The name of
    // the id attribute is held to the same kind of rule, and the last one is malformed UTF-8.
    const struct {
        const wchar_t* key;
        const char* idAttribute;
    } rows[] = {
        {L" leading", "id"}, {L"1hp a", "id"},  {L":hp a", "id"}, {L"-hp a", "id"},
        {L"a=b a", "id"},    {L"a\"b a", "id"}, {L"a<b a", "id"}, {L"a\x7f a", "id"},
        {L"hp a", ""},       {L"hp a", "1d"},   {L"hp a", "i d"}, {L"hp a", "\xC3"},
    };
    WriteRaw("kept.xml", kFireballFile);
    for (const auto& row : rows) {
        XMLReader reader;
        // A good entry beside the bad one: a single bad name refuses the whole save.
        reader.Set(L"1", L"level a");
        reader.Set(L"2", row.key);
        EXPECT_EQ(reader.Save(Path("kept.xml").c_str(), row.idAttribute), 0)
            << WideToUtf8(row.key) << " / " << row.idAttribute;
        // The old content is intact, so the names have to be checked before the file is opened for
        // writing.
        EXPECT_EQ(ReadRaw("kept.xml"), kFireballFile) << WideToUtf8(row.key);
    }
}

TEST_F(XmlReaderTest, SaveReportsAFailedWriteAndUnopenableFile) {
    XMLReader reader;
    reader.Set(L"1", L"hp a");
    // /dev/full can be opened, but writing to it fails for lack of space. The link gives it a name
    // containing ".xml", without which Save would return 0 for the path alone.
    ASSERT_EQ(symlink("/dev/full", OsPath("full.xml").c_str()), 0);
    EXPECT_EQ(reader.Save(Path("full.xml").c_str(), "id"), 0);  // the final flush fails
    EXPECT_EQ(reader.Save(Path("missing/dir.xml").c_str(), "id"), 0);
    EXPECT_EQ(reader.Save(nullptr, "id"), 0);
    EXPECT_EQ(reader.Load(nullptr, "id"), 0);
}

TEST_F(XmlReaderTest, TextsBeyondAsciiAndBeyondOldLimitsRoundTrip) {
    const std::wstring fire = Utf8ToWide("Feuerball \xC3\xBC \xE6\xBC\xA2 \xF0\x9F\x94\xA5");
    const std::wstring name = Utf8ToWide("st\xC3\xA4rke");
    const std::wstring id = Utf8ToWide("\xE7\x81\xAB\xE7\x90\x83");
    const std::wstring longText(1000, L'\x00E9');
    // Characters that an XML parser would change if written plainly: tab, line feed and CR in an
    // attribute would be read as spaces, and "&#x41;" as the letter A.
    const std::wstring awkward = L" lead\ttab\nline\r&#x41; \"both' ";
    XMLReader reader;
    reader.Set(fire.c_str(), (name + L" " + id).c_str());
    reader.Set(longText.c_str(), (L"value " + id).c_str());
    reader.Set(awkward.c_str(), (L"a:b.c-d_ " + id).c_str());
    reader.Set(L"1", (L"id " + longText).c_str());
    reader.Set(L"2", (longText + L" " + longText).c_str());
    ASSERT_EQ(reader.Save(Path("wide.xml").c_str(), "id"), 1);

    XMLReader loaded;
    std::list<std::wstring> ids;
    ASSERT_EQ(loaded.Load(Path("wide.xml").c_str(), "id", &ids), 1);
    // Items were saved by their first key: "a:b.c-d_" leads to the short id, "id" to "1", and the
    // key that starts with the long text comes last.
    EXPECT_EQ(ids, (std::list<std::wstring>{id, L"1", longText}));
    EXPECT_EQ(loaded.GetString(name.c_str(), id.c_str()), fire);
    // Only "value <id>" was set before saving; the entry under the bare id was added by the load.
    EXPECT_EQ(loaded.GetString(id.c_str()), longText);
    EXPECT_EQ(loaded.GetString(L"a:b.c-d_", id.c_str()), awkward);
    EXPECT_EQ(loaded.GetString(longText.c_str(), longText.c_str()), std::wstring(L"2"));
    // "id <long>" = "1" gave that item the id "1"; the long id's other
    // attribute then needed an item of its own.
    EXPECT_STREQ(loaded.GetString(L"id", L"1"), L"1");

    // Keys order as UTF-16: U+1F525 (a surrogate pair) before U+E000.
    XMLReader ordered;
    ordered.Set(L"1", L"\xE000");
    // A single wchar_t can hold this code point because wchar_t has 32 bits on Linux.
    ordered.Set(L"2", std::wstring(1, static_cast<wchar_t>(0x1F525)).c_str());
    EXPECT_EQ(ordered.GetVarName().front(), std::wstring(1, static_cast<wchar_t>(0x1F525)));
}

TEST_F(XmlReaderTest, CopiesAreDeep) {
    XMLReader original = LoadedFireball();
    XMLReader copy(original);
    XMLReader assigned;
    // Assignment must replace the old contents and not merge with them, so "k" has to be gone
    // afterwards.
    assigned.Set(L"gone", L"k");
    assigned = original;
    copy.Set(L"99", L"fireball");
    assigned.Erase(L"fireball");
    EXPECT_EQ(original.GetInt(L"fireball"), 10);
    EXPECT_EQ(copy.GetInt(L"fireball"), 99);
    EXPECT_EQ(assigned.GetString(L"fireball"), nullptr);
    EXPECT_EQ(assigned.GetString(L"k"), nullptr);
    // The load gave four entries and the bare "fireball" was erased from this copy.
    EXPECT_EQ(assigned.GetVarNum(), 3u);
    const XMLReader& self = assigned;  // the same object, reached as code that assigns it would
    // An assignment that cleared its target before copying would lose the three entries here.
    assigned = self;
    EXPECT_EQ(assigned.GetVarNum(), 3u);
}

}  // namespace
