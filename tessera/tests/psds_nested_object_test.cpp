// Nested objects are read in one pass and matched only when that pass gives
// up; either way the result is the one matching gives. Each row is parsed
// through PSDS::Init and checked against its expected outcome and against the
// matched parse of the same text, tree for tree.

#include <string>

#include <gtest/gtest.h>
#include <tessera/psds.h>

#include "psds/psds_parser.h"
#include "psds_test_support.h"

namespace {

struct SMatched {
    bool parsed;
    std::string printed;
    std::string tree;
};

SMatched ParseMatched(const std::string& text) {
    std::string bytes = text;
    unsigned char* begin = reinterpret_cast<unsigned char*>(&bytes[0]);
    unsigned char* cursor = begin;
    PSDS document;
    SMatched result;
    testing::internal::CaptureStdout();
    result.parsed = CPSDSParser::ParseMatched(document, cursor, begin + bytes.size(), nullptr);
    std::fflush(stdout);
    result.printed = testing::internal::GetCapturedStdout();
    result.tree = CPSDSParser::DescribeTree(document);
    return result;
}

TEST(PsdsNestedObjects, OnePassAndMatchingAgree) {
    const struct {
        std::string text;
        bool parsed;
        const char* message;
        const char* path;  // a text the parse must hold, or null
        const char* text_at_path;
    } rows[] = {
        // Tokens cut by the object's close.
        {"o={n=abc} x", true, "", "$o.n", "abc"},
        {"o={x=$y} y=v", true, "", nullptr, nullptr},  // a reference just before the '}'
        {"o={$y}", true, "", nullptr, nullptr},
        {"o={x=$y}}", false, "[PSDS::ParseData]char 125 error", nullptr, nullptr},
        {"x=$y}", false, "[s_CreateObject] buld $ error char 125", nullptr, nullptr},
        {"o={a=1 b=@}", true, "", "$o.b", ""},
        {"o={a=0x}", false, "[s_CreateObject] make number", nullptr, nullptr},
        {"o={a=(1,2}", false, "[s_CreateObject] make (,,,)", nullptr,
         nullptr},  // the '}' is its end
        {"o={[2}", false, "[s_CreateObject] find ]", nullptr, nullptr},
        // Quotes and literals that hold braces.
        {"o={q=\"a}b\" r=1}", true, "", "$o.q", "a}b"},
        {"o={c='}' d='{'} e=f", true, "", "$e", "f"},
        {"o={q=\"open}", false, "[s_CreateObject] find \" not found", nullptr, nullptr},
        {"o={s=\"cut} t=1 }\"", false, "[s_CreateObject] check {}", nullptr, nullptr},
        {"o={c='}'", false, "[s_CreateObject] check {}", nullptr, nullptr},
        {"o={c='xy'}", false, "[s_CreateObject] make number", nullptr, nullptr},
        // Comments inside objects.
        {"o={a=1 // }\n b=2 /* } */ c=\"3\"}", true, "", "$o.c", "3"},
        {"o={a=1 // }", false, "[s_CreateObject] check {}", nullptr, nullptr},
        {"o={a=1 /* }", false, "[s_CreateObject] check {}", nullptr, nullptr},
        {"o={a=1 /}", false, "[PSDS::ParseData]char 47 error", nullptr, nullptr},
        // Tables inside objects, with a '}' before the table's '{' or in its body.
        {"o={t=@table{ a b\n1\t\"x}\"\n} u=v}", true, "", "$o.u", "v"},
        {"o={t=@table } {\n1\t2\n} }", false, "[s_CreateObject] table {}", nullptr, nullptr},
        {"o={t=@table } {{\n1\n} r=1}", false, "[s_CreateObject] table {}", nullptr, nullptr},
        // Statements the one pass leaves to matching.
        {"o={a=}", false, "[s_SetObject] set object not type 0", nullptr, nullptr},
        {"o={[2]=a [3]}", false, "[s_SetObject] set object not type 5", nullptr, nullptr},
        {"o={a b\"c\"}", false, "[s_MakeObject] set index exits val2", nullptr, nullptr},
        {"o={a=\xC3}", false, "[PSDS::ParseData]char 195 error", nullptr, nullptr},
        {"o={p={q={r=}}} s=1", false, "[s_SetObject] set object not type 0", nullptr, nullptr},
        // The nesting limit, just inside and just past it.
        {std::string(256, '{') + std::string(256, '}'), true, "", nullptr, nullptr},
        {std::string(257, '{') + std::string(257, '}'), false, "[s_CreateObject] nested too deep",
         nullptr, nullptr},
    };
    for (const auto& row : rows) {
        PSDS document;
        std::string printed;
        EXPECT_EQ(ParseText(document, row.text, &printed), row.parsed) << row.text;
        EXPECT_EQ(printed, row.message) << row.text;
        if (row.path != nullptr) {
            EXPECT_STREQ(document.GetString(row.path, nullptr, "<absent>"), row.text_at_path)
                << row.text;
        }
        const SMatched matched = ParseMatched(row.text);
        EXPECT_EQ(matched.parsed, row.parsed) << row.text;
        EXPECT_EQ(matched.printed, row.message) << row.text;
        EXPECT_EQ(CPSDSParser::DescribeTree(document), matched.tree) << row.text;
    }
}

// A key read from quotes ends at a NUL, as a C text does.
TEST(PsdsNestedObjects, QuotedKeysEndAtANul) {
    PSDS document;
    ASSERT_TRUE(ParseText(document, std::string("o={\"k\0x\"=v}", 11)));
    PSDS* object = document.GetObjectW("o");
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetString("k", nullptr, nullptr), "v");
    EXPECT_EQ(object->GetMemberSize(), 1);
}

// Numbers in nested objects read as at the top level, where digits run past
// what a 64-bit sum holds exactly and fractions run long.
TEST(PsdsNestedObjects, NumbersReadAsAtTheTopLevel) {
    const char* numbers[] = {"0",
                             "-0",
                             "2147483647",
                             "-2147483648",
                             "4294967295",
                             "4294967296",
                             "999999999999999",
                             "9999999999999999",
                             "123456789012345678901234567890",
                             "0.1",
                             "1.25",
                             "-3.14159265358979323846264338327950288",
                             "1.",
                             "0x7fffffff",
                             "0x123456789",
                             "'A'",
                             "+12.5"};
    for (const char* number : numbers) {
        PSDS top;
        PSDS nested;
        ASSERT_TRUE(ParseText(top, std::string("x=") + number)) << number;
        ASSERT_TRUE(ParseText(nested, std::string("o={x=") + number + "}")) << number;
        const DSTYPE type = top.GetType("x");
        EXPECT_EQ(nested.GetType("$o.x"), type) << number;
        EXPECT_EQ(nested.GetDouble("$o.x", -1), top.GetDouble("x", -2)) << number;
        EXPECT_EQ(nested.GetUint("$o.x", 1), top.GetUint("x", 2)) << number;
        EXPECT_EQ(nested.GetInt("$o.x", 1), top.GetInt("x", 2)) << number;
    }
}

}  // namespace

// "<prefix>1=1 <prefix>2=2 ..." up to count keys.
std::string ManyKeys(const std::string& prefix, int count) {
    std::string text;
    for (int key = 1; key <= count; ++key)
        text += prefix + std::to_string(key) + "=" + std::to_string(key) + " ";
    return text;
}

// A document's statements, at the top as in nested objects, are kept until
// its end and stored at once: repeated keys and indexes, references that a
// later statement of their key replaces, values that fail and leave their
// item made, and a load into a document that already holds items all end as
// storing each statement at its end leaves them.
TEST(PsdsNestedObjects, StatementsStoredAtTheEndAgreeWithStoringEachAtOnce) {
    const struct {
        const char* before;  // loaded first, into the same document
        std::string text;
    } rows[] = {
        {"", "a=1 b=2 a=3 c=\"x\" b={d=4} a=@table{ x\n1\n}"},
        {"", "b=$c c=1 a=$b a=5"},          // a repeated reference resolves first
        {"", "x=$[2] 7 x=1 8 $x"},          // paths to elements still to come
        {"", "a=$a a=1 o={p=$q p=2 q=3}"},  // a reference to itself
        {"", "[3]=a b c [0]=d e"},          // indexes among the next elements
        {"", "a=1 b="},                     // a value that fails makes its item
        {"", "a=1 [2]="},
        {"", "q=$z q=[4]"},
        {"", "a=1 [5]"},
        // A reference resolved into a copy of a document whose lists were
        // laid out differently: the copy keeps the order they were made in.
        {"", "b={{}\n{f={f}\n{g}}} x=$b x="},
        {"a=1 b=$a", "b=2 c=3"},  // a document that holds items already
        {"", std::string("k1=1 k2=2 k3=3 k4=4 k5=5 k6=6 k7=7 k8=8 k9=9 k10=10 k11=11 ") +
                 "k12=12 k13=13 k14=14 k15=15 k16=16 k17=17 k3=$k9 k17={} k18=$k3 k18=1"},
        {"", "longer_key_a=1 longer_key_b=2 longer_key_a=3 sevenkk=1 sevenkk=2 \"\"=1 \"\"=2"},
        // Many long keys alike in their first seven bytes, one repeated.
        {"", "o={" + ManyKeys("item_0000", 20) + "item_00007=$item_00003 item_00012=5 z=1}"},
        // Sibling objects of one size, with the keys of the one before or not.
        {"", "a={x=1 y=2} b={x=3 y=4} c={x=5 x=6} d={x=7 y=8} e={y=1 x=2} f={x=9 y=$x}"},
        // Numbers read short and whole, and ones that are not short.
        {"", "o={a=-0 b=00012 c=1.50 d=-3.25 e=0x1F f=12345678 g=123456789 h=5. i=-7,"
             "j=0.000001;k=99999999.99999999 l=1.2345678901234567 m=3.0}\n"
             "p={q=1.2.3 r=1}\n"
             "h={a=0xff b=0XAbC c=0x0 d=0x12345678 e=0x123456789 f=-0x10 g=0xFFFFFFFF}\n"
             "i={a=0xg}\n"
             "b={a=@b0 b=@b1 c=@b101 d=@b111111111111111 e=@b1111111111111111 f=@b01,"
             "g=@b10000000000000000000000000000001 h=@b2}"},
        // The end of the text closes the top level, where a '}' is a fault.
        {"", "a=1 b=2}"},
        {"", "a={b=1} c=2 }"},
        {"", "a=$b}"},
        {"", "a=1 // a last line without its end"},
        {"", "a=1 b"},
        {"", "a=1 b="},
        {"", "a=1 [2]=3 [1]=x y"},
        {"", "a=\"open"},
        {"", "a=1 /* open"},
        // Documents, tuples and references as values, ended or followed by more.
        {"", "o={a={b=1} c=(1,2,3) d=$a.b e={f=$c}//x\n g={}=3 h=(4,5)//y\n i=$a}\n"
             "p={a={b=1}c=2}\nq={a=(1,x)}\nr={a=$b= c}\ns={a={b=(1,x)} c=1}\nt={a=(1,2)x}"},
    };
    for (const auto& row : rows) {
        const std::string both = std::string(row.before) + " " + row.text;
        PSDS document;
        std::string printed;
        if (row.before[0] != '\0') {
            ASSERT_TRUE(ParseText(document, row.before)) << row.before;
        }
        const bool parsed = ParseText(document, row.text, &printed);
        SMatched matched;
        if (row.before[0] != '\0') {
            // The matched side loads both texts into one document the same way.
            PSDS reference;
            std::string bytes = row.before;
            auto* begin = reinterpret_cast<unsigned char*>(&bytes[0]);
            unsigned char* cursor = begin;
            ASSERT_TRUE(
                CPSDSParser::ParseMatched(reference, cursor, begin + bytes.size(), nullptr));
            std::string second = row.text;
            begin = reinterpret_cast<unsigned char*>(&second[0]);
            cursor = begin;
            testing::internal::CaptureStdout();
            matched.parsed =
                CPSDSParser::ParseMatched(reference, cursor, begin + second.size(), nullptr);
            std::fflush(stdout);
            matched.printed = testing::internal::GetCapturedStdout();
            matched.tree = CPSDSParser::DescribeTree(reference);
        } else {
            matched = ParseMatched(row.text);
        }
        EXPECT_EQ(parsed, matched.parsed) << both;
        EXPECT_EQ(printed, matched.printed) << both;
        EXPECT_EQ(CPSDSParser::DescribeTree(document), matched.tree) << both;
    }
}
