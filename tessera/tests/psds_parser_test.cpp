/*
 * These tests feed short texts to a PSDS and check the members, elements and types it then holds,
 * or the message the parser prints when it gives up. Most go through ParseText, which loads from
 * memory and captures standard output; the end-of-input test calls ParseData directly so that it
 * can watch the cursor. Keyed statements become members found by name, and bare values become
 * elements found by index. A document keeps its contents between loads, so cases that must not
 * affect one another use separate documents.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tessera/ps_table.h>
#include <tessera/psds.h>

#include "psds_test_support.h"

namespace {

TEST(PsdsParser, WorkedExampleGivesEveryItem) {
    // Adjacent literals join into one text, so its line breaks are just those written as \n. One
    // of them ends the // comment after the title; without it, the stats line would be part of
    // that comment.
    const std::string text =
        "name=hero level=12 speed=1.5 flags=0x1F color=(255,128,0) mask=@b1011 grade='A'\n"
        "title=\"Knight of the Road\";  // to the end of the line\n"
        "stats={hp=100 mp=-20 /* inline */ tags={fast brave}} first=$stats.hp\n"
        "[5]=extra\n"
        "positional values\n";
    PSDS document;
    std::string printed;
    ASSERT_TRUE(ParseText(document, text, &printed));
    EXPECT_EQ(printed, "");

    // Seven members from the first line, then title, stats and first make ten. The members inside
    // stats belong to the nested document and are not counted here.
    EXPECT_EQ(document.GetMemberSize(), 10);
    EXPECT_STREQ(document.GetString("name", nullptr, nullptr), "hero");
    EXPECT_EQ(document.GetType("level"), DS_INT);
    EXPECT_EQ(document.GetInt("level", 0), 12);
    EXPECT_EQ(document.GetType("speed"), DS_DOUBLE);
    EXPECT_EQ(document.GetDouble("speed", 0), 1.5);
    EXPECT_EQ(document.GetType("flags"), DS_UINT);
    EXPECT_EQ(document.GetUint("flags", 0), 31u);
    EXPECT_EQ(document.GetType("color"), DS_UINT);
    // The components are packed from the left, eight bits at a time: 255 gives 0xFF, then 128
    // gives 0xFF80, then 0 gives 0xFF8000.
    EXPECT_EQ(document.GetUint("color", 0), 0x00FF8000u);
    EXPECT_EQ(document.GetType("mask"), DS_INT);
    // The binary digits 1011 are 8 + 2 + 1 = 11, and the result is a signed integer, unlike the
    // hexadecimal flags above.
    EXPECT_EQ(document.GetInt("mask", 0), 11);
    EXPECT_EQ(document.GetType("grade"), DS_INT);
    EXPECT_EQ(document.GetInt("grade", 0), 65);
    int length = -1;
    EXPECT_STREQ(document.GetString("title", &length, nullptr), "Knight of the Road");
    EXPECT_EQ(length, 18);

    PSDS* stats = document.GetObjectW("stats");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->GetMemberSize(), 3);
    EXPECT_EQ(stats->GetInt("hp", 0), 100);
    EXPECT_EQ(stats->GetType("mp"), DS_INT);
    EXPECT_EQ(stats->GetInt("mp", 0), -20);
    PSDS* tags = stats->GetObjectW("tags");
    ASSERT_NE(tags, nullptr);
    // Bare words in braces become elements numbered from 1, so tags has two elements and no
    // members.
    EXPECT_EQ(tags->GetMemberSize(), 0);
    EXPECT_EQ(tags->GetArraySize(), 2);
    EXPECT_STREQ(tags->GetString(1, nullptr, nullptr), "fast");
    EXPECT_STREQ(tags->GetString(2, nullptr, nullptr), "brave");

    // A reference reads back with the type and value of the item it names, here the integer hp
    // inside stats, not as the text of the path.
    EXPECT_EQ(document.GetType("first"), DS_INT);
    EXPECT_EQ(document.GetInt("first", 0), 100);

    // The array size counts stored elements and is not the highest index. [5]=extra makes the
    // count 1, so the next bare value goes to index 1 + 1 = 2 and the one after it to 3.
    EXPECT_EQ(document.GetArraySize(), 3);
    EXPECT_STREQ(document.GetString(5, nullptr, nullptr), "extra");
    EXPECT_STREQ(document.GetString(2, nullptr, nullptr), "positional");
    EXPECT_STREQ(document.GetString(3, nullptr, nullptr), "values");
}

TEST(PsdsParser, NumberGrammar) {
    // The type follows from the form and size of the literal. Decimals are DS_INT up to
    // 2147483647, DS_UINT up to 4294967295 and DS_DOUBLE beyond; -2147483648 is already a double
    // although an int could hold it. Hexadecimal is DS_UINT and drops a minus sign, so -0x10 gives
    // 16. In a tuple the total is shifted by eight bits before the next component is added:
    // (1,256) is 256 + 256 = 512.
    const struct {
        const char* text;
        DSTYPE type;
        double value;
    } rows[] = {
        {"0", DS_INT, 0},
        {"2147483647", DS_INT, 2147483647.0},
        {"2147483648", DS_UINT, 2147483648.0},
        {"4294967295", DS_UINT, 4294967295.0},
        {"4294967296", DS_DOUBLE, 4294967296.0},
        {"-2147483647", DS_INT, -2147483647.0},
        {"-2147483648", DS_DOUBLE, -2147483648.0},
        {"+5", DS_INT, 5},
        {"007", DS_INT, 7},
        {"0x1F", DS_UINT, 31},
        {"0Xff", DS_UINT, 255},
        {"-0x10", DS_UINT, 16},
        {"0xFFFFFFFF", DS_UINT, 4294967295.0},
        {"0x123456789", DS_UINT, 0x23456789},  // nine digits: the low 32 bits
        {"1.", DS_DOUBLE, 1.0},
        {"1.5", DS_DOUBLE, 1.5},
        {"-0.25", DS_DOUBLE, -0.25},
        {"'A'", DS_INT, 65},
        {"'\xFF'", DS_INT, 255},
        {"'''", DS_INT, 39},
        {"(1,2,3,4)", DS_UINT, 0x01020304},
        {"(255,128,0)", DS_UINT, 0x00FF8000},
        {"()", DS_UINT, 0},
        {"(1,256)", DS_UINT, 512},             // a component above 255 carries
        {"(1,2,3,4,5)", DS_UINT, 0x02030405},  // the oldest is pushed out
        {"@b1011", DS_INT, 11},
        {"@B0", DS_INT, 0},
        {"@b11111111111111111111111111111111", DS_INT, -1},
    };
    for (const auto& row : rows) {
        // A new document for every row keeps a value or type left by the previous row from
        // satisfying this one.
        PSDS document;
        std::string printed;
        ASSERT_TRUE(ParseText(document, std::string("x=") + row.text, &printed))
            << row.text << printed;
        EXPECT_EQ(document.GetType("x"), row.type) << row.text;
        // Reading through the getter of the stored type avoids testing conversions here. The
        // default passed is 1, so rows that expect 0, such as "()" and "@B0", cannot pass on the
        // default.
        switch (row.type) {
            case DS_INT:
                EXPECT_EQ(document.GetInt("x", 1), static_cast<int>(row.value)) << row.text;
                break;
            case DS_UINT:
                EXPECT_EQ(document.GetUint("x", 1), static_cast<unsigned>(row.value)) << row.text;
                break;
            default:
                EXPECT_EQ(document.GetDouble("x", 1), row.value) << row.text;
                break;
        }
    }
}

// Each failure prints its one message, without a line break, and nothing else.
TEST(PsdsParser, EveryFailurePrintsItsMessage) {
    // The text is a std::string because some rows are built from repeated characters. Many rows
    // fail on what follows a value: 1e3 stops being a number at the e, and a value must be
    // followed by a separator. Numbers in the messages are byte codes: 43 is '+', 35 is '#' and
    // 195 is the first byte of the two-byte \xC3\xA9. Thirty-three binary digits are one more than
    // 32 bits can hold.
    const struct {
        std::string text;
        const char* message;
    } rows[] = {
        {"x=1e3", "[s_CreateObject] exits object"},
        {"x=0x1234567890", "[s_CreateObject] exits object"},  // the tenth digit starts a token
        {"x=\"open", "[s_CreateObject] find \" not found"},
        {"x=0x", "[s_CreateObject] make number"},  // a hexadecimal prefix needs a digit
        {"x=0xg", "[s_CreateObject] make number"},
        {"x=1.2.3", "[s_CreateObject] make number"},
        {"x='AB'", "[s_CreateObject] make number"},
        {"x=-a", "[s_CreateObject] make number"},
        {"x={a=1", "[s_CreateObject] check {}"},
        {"x=(1, 2)", "[s_CreateObject] make (,,,) not , or )"},
        {"x=(1,2", "[s_CreateObject] make (,,,)"},
        {"x=@b", "[s_CreateObject] make binary"},
        {"x=@b" + std::string(33, '1'), "[s_CreateObject] make binary"},
        {"x=@D", "[s_CreateObject] @D"},
        {"x=@q", "[s_CreateObject] exits object"},  // an unknown tag is empty text; q follows it
        {"x=@table{\na", "[s_CreateObject] table {}"},
        {"x=$a+1", "[s_CreateObject] buld $ error char 43"},
        {"[a]=v", "[s_CreateObject] find ]"},
        {"[]=v", "[s_CreateObject] index not number"},
        {"a=", "[s_SetObject] set object not type 0"},
        {"v=[1]", "[s_SetObject] set object not type 5"},
        {"x\"y\"", "[s_MakeObject] set index exits val2"},
        {"a=1 /* open", "[PSDS::ParseData] check continue"},
        {"a = 1", "[PSDS::ParseData] check = error,not key"},
        {"#", "[PSDS::ParseData]char 35 error"},
        {"x=\xC3\xA9", "[PSDS::ParseData]char 195 error"},
        {"o={a={b=}}", "[s_SetObject] set object not type 0"},  // once, not per level
        {std::string(300, '{') + std::string(300, '}'), "[s_CreateObject] nested too deep"},
    };
    for (const auto& row : rows) {
        PSDS document;
        std::string printed;
        EXPECT_FALSE(ParseText(document, row.text, &printed)) << row.text;
        EXPECT_EQ(printed, row.message) << row.text;
    }
}

// A failed parse is not rolled back. Statements take effect as they are read, so a caller that
// sees false may still hold part of the text.
TEST(PsdsParser, FailuresKeepWhatWasStoredBefore) {
    PSDS document;
    EXPECT_FALSE(ParseText(document, "k=1 a="));
    EXPECT_EQ(document.GetInt("k", 0), 1);
    EXPECT_EQ(document.GetType("a"), DS_INT);  // the key was made before the value failed

    PSDS blank;
    // The blank ends "a" as a bare value, which is stored as element 1. The '=' that follows then
    // has no key, and that is the failure.
    EXPECT_FALSE(ParseText(blank, "a = 1"));
    EXPECT_STREQ(blank.GetString(1, nullptr, nullptr), "a");
}

TEST(PsdsParser, StatementsKeysAndElements) {
    PSDS document;
    // Without keys the values are numbered from 1 in the order written, and they keep their number
    // types instead of becoming text.
    ASSERT_TRUE(ParseText(document, "1 2 3"));
    EXPECT_EQ(document.GetArraySize(), 3);
    EXPECT_EQ(document.GetInt(3, 0), 3);

    PSDS replaced;
    // Trace of the indexes: [2]=x makes the count 1, so y goes to 1 + 1 = 2 and replaces x while
    // the count stays 1. Then [0] and [7] are new and bring it to 3. Blanks inside the brackets
    // are accepted, and the doubled comma adds nothing.
    ASSERT_TRUE(ParseText(replaced, "[2]=x y [0]=z [ 7 ]=v a=1,,b=2;c=3"));
    EXPECT_STREQ(replaced.GetString(2, nullptr, nullptr), "y");  // count + 1 is 2 again
    EXPECT_STREQ(replaced.GetString(0, nullptr, nullptr), "z");
    EXPECT_STREQ(replaced.GetString(7, nullptr, nullptr), "v");
    EXPECT_EQ(replaced.GetArraySize(), 3);
    EXPECT_EQ(replaced.GetInt("b", 0), 2);
    EXPECT_EQ(replaced.GetInt("c", 0), 3);

    PSDS keys;
    const std::string longKey(2000, 'k');
    ASSERT_TRUE(ParseText(keys, "\"two words\"=1 " + longKey + "=2 x=@ y"));
    EXPECT_EQ(keys.GetInt("two words", 0), 1);
    // The parser keeps the first 1023 bytes of a longer key and drops the rest, so the value is
    // found under the shortened name, while the full 2000-byte name finds nothing.
    EXPECT_EQ(keys.GetInt(longKey.substr(0, 1023).c_str(), 0), 2);
    EXPECT_EQ(keys.GetType(longKey.c_str()), DS_NONE);
    EXPECT_STREQ(keys.GetString("x", nullptr, nullptr), "");  // an unknown tag is empty text
    // The lone @ took nothing after the blank, so y is a separate bare value and becomes the first
    // element.
    EXPECT_STREQ(keys.GetString(1, nullptr, nullptr), "y");

    // A reference ends at a separator as it does at a blank.
    PSDS references;
    ASSERT_TRUE(ParseText(references, "a={b=7} x=$a.b,y=$a.b;z=1"));
    EXPECT_EQ(references.GetInt("x", 0), 7);
    EXPECT_EQ(references.GetInt("y", 0), 7);
    EXPECT_EQ(references.GetInt("z", 0), 1);

    PSDS empty;
    // Blanks and comments by themselves are a valid text: the parse succeeds and stores nothing.
    EXPECT_TRUE(ParseText(empty, " \t\r\n// only a comment\n/* and a block */"));
    EXPECT_EQ(empty.GetMemberSize() + empty.GetArraySize(), 0);
}

TEST(PsdsParser, LoadsAddToTheDocument) {
    PSDS document;
    ASSERT_TRUE(ParseText(document, "a=1 b=2 first"));
    // The second load replaces b in place, adds c and leaves a alone. Its bare value continues the
    // numbering: one element is there already, so "second" goes to index 2.
    ASSERT_TRUE(ParseText(document, "b=3 c=4 second"));
    EXPECT_EQ(document.GetInt("a", 0), 1);
    EXPECT_EQ(document.GetInt("b", 0), 3);
    EXPECT_EQ(document.GetInt("c", 0), 4);
    EXPECT_STREQ(document.GetString(2, nullptr, nullptr), "second");
}

TEST(PsdsParser, NeverReadsPastTheEnd) {
    // Each text is cut short inside a construct; the bytes after the end would
    // complete it if the parser read them.
    const char* rows[] = {"x=\"ab\"", "x='A'",   "x=(1,2)", "x={a=1}", "x=0x1F",         "x=1.5",
                          "x=@b101",  "x=$a.b ", "[12]=v",  "/* c */", "x=@table{\na\n}"};
    for (const char* row : rows) {
        // Every length from 0 to one byte short of the whole text is tried, so the end falls once
        // at each position inside the construct.
        const size_t length = std::strlen(row);
        for (size_t cut = 0; cut < length; ++cut) {
            // An exact-size heap copy: AddressSanitizer catches a read past it.
            auto* bytes = new unsigned char[cut ? cut : 1];
            std::memcpy(bytes, row, cut);
            PSDS document;
            unsigned char* cursor = bytes;
            testing::internal::CaptureStdout();
            // ParseData gets the exact buffer here. ParseText would copy it into a std::string,
            // whose zero byte after the last character can be read without an error and would hide
            // an overrun of one byte. The result is ignored, because some cuts leave a valid text
            // and others do not.
            document.ParseData(cursor, bytes + cut, nullptr);
            testing::internal::GetCapturedStdout();
            // The cursor may stop on the end but not beyond it, even when the parse failed.
            EXPECT_LE(cursor, bytes + cut) << row << " cut at " << cut;
            delete[] bytes;
        }
    }
}

// Quoted texts and character literals hide braces and comment starts from the
// brace matcher, as they do from the value reader.
TEST(PsdsParser, BraceMatchingSkipsQuotedTextsAndLiterals) {
    PSDS document;
    std::string printed;
    // Each brace or // inside quotes would end an object too early, open one too many or hide the
    // rest of the line if the matcher counted it.
    ASSERT_TRUE(ParseText(document,
                          "o={s=\"}\" c='}' u=\"http://host/a{b\" k=1}\n"
                          "t=@table{\nurl\t\"http://x/}\"\n}\n"
                          "after=2",
                          &printed))
        << printed;
    PSDS* object = document.GetObjectW("o");
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetString("s", nullptr, nullptr), "}");
    EXPECT_EQ(object->GetInt("c", 0), '}');
    EXPECT_STREQ(object->GetString("u", nullptr, nullptr), "http://host/a{b");
    EXPECT_EQ(object->GetInt("k", 0), 1);
    PSTable* table = document.GetTable("t");
    ASSERT_NE(table, nullptr);
    // The quotes around the cell are removed, and the brace and slashes inside it stay as text.
    EXPECT_EQ(DumpTable(*table), "1,1=url|1,2=http://x/}|");
    // Reaching this member shows that both matchers stopped at the right closing brace: too early
    // or too late, and this statement would be misread.
    EXPECT_EQ(document.GetInt("after", 0), 2);

    // A lone quote is an ordinary byte to the matcher; the value reader reports it.
    PSDS open;
    EXPECT_FALSE(ParseText(open, "o={s=\"x}", &printed));
    // The complaint is about the quote and not "check {}", which shows that the matcher had found
    // the closing brace despite the open quote.
    EXPECT_EQ(printed, "[s_CreateObject] find \" not found");
}

TEST(PsdsParser, TablesInsideADocument) {
    // The three tables differ in how they begin and end: text after the opening brace, blanks
    // before it, and nothing between the braces.
    PSDS document;
    ASSERT_TRUE(ParseText(document,
                          "t=@table{ the rest of this line is ignored\n"
                          "a\tb\n"
                          "1\t2\n"
                          "}\n"
                          "u=@table  {\nx\n  }\n"
                          "e=@table{}"));
    PSTable* table = document.GetTable("t");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetRowNum(), 2);  // the '}' on its own line adds no row
    EXPECT_EQ(table->GetColumnNum(), 2);
    EXPECT_EQ(DumpTable(*table), "1,1=a|1,2=b|2,1=1|2,2=2|");
    // Cells are stored as text and converted when read, so the "2" dumped above also reads as the
    // number 2.
    EXPECT_EQ(table->GetInt(2, 2, 0), 2);

    PSTable* blanks = document.GetTable("u");
    ASSERT_NE(blanks, nullptr);
    EXPECT_EQ(DumpTable(*blanks), "1,1=x|2,1=  |");  // blanks before '}' make a last row

    PSTable* empty = document.GetTable("e");
    ASSERT_NE(empty, nullptr);
    // Empty braces still give a table object, with no rows, not a null pointer.
    EXPECT_EQ(empty->GetRowNum(), 0);
}

TEST(PsdsParser, HostileNestingFailsCleanly) {
    // Depth enough to exhaust the call stack if each level recursed without a limit. The parser
    // has to report the nesting as an error instead.
    const int depth = 100000;
    PSDS document;
    std::string printed;
    EXPECT_FALSE(
        ParseText(document, "x=" + std::string(depth, '{') + std::string(depth, '}'), &printed));
    EXPECT_EQ(printed, "[s_CreateObject] nested too deep");
    // With no closing braces, matching the outermost one already fails, so the message is about
    // the pair and not the depth.
    EXPECT_FALSE(ParseText(document, "x=" + std::string(depth, '{'), &printed));
    EXPECT_EQ(printed, "[s_CreateObject] check {}");

    // Nesting up to the limit still parses.
    std::string deep = "x=";
    // Builds x={a={a=...1...}} with 200 objects inside one another. The 300 levels in the failure
    // table are refused, so the limit lies between the two.
    for (int i = 0; i < 200; ++i) deep += "{a=";
    deep += "1";
    deep += std::string(200, '}');
    PSDS ok;
    ASSERT_TRUE(ParseText(ok, deep, &printed)) << printed;
    // The getter also accepts a $ path. Two levels would be x={a={a=1}} read as $x.a.a; here 200
    // steps lead to the innermost 1.
    std::string path = "$x";
    for (int i = 0; i < 200; ++i) path += ".a";
    EXPECT_EQ(ok.GetInt(path.c_str(), 0), 1);
}

}  // namespace
