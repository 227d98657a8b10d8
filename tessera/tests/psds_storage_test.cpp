// How a document stores what it holds: members and elements found, counted,
// listed and copied whatever order the documents around them grew in, and
// keys of every length.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/psds.h>

#include "psds_test_support.h"

namespace {

// At each level "before<i>" members, an element, a nested "child", then
// "after<i>" members and one more element: each level's items are split by
// everything nested in it. The innermost child is empty.
std::string NestedText(int depth, int perHalf) {
    std::string text;
    for (int level = 0; level < depth; ++level) {
        for (int i = 0; i < perHalf; ++i) {
            text += "before" + std::to_string(i) + "=" + std::to_string(level * 1000 + i) + " ";
        }
        text += "[100]=x" + std::to_string(level) + " ";
        text += "child={\n";
    }
    for (int level = depth - 1; level >= 0; --level) {
        text += "}\n";
        for (int i = 0; i < perHalf; ++i) {
            text += "after" + std::to_string(i) + "=\"" + std::to_string(level * 1000 + i) + "\" ";
        }
        text += "x" + std::to_string(level) + " ";
    }
    return text;
}

// Every level of a NestedText document, from firstLevel in, holds what the
// text gave it.
void ExpectNested(PSDS& outer, int depth, int perHalf, int firstLevel = 0) {
    PSDS* document = &outer;
    for (int level = firstLevel; level < depth && document != nullptr; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_EQ(document->GetMemberSize(), 2 * perHalf + 1);
        for (int i = 0; i < perHalf; ++i) {
            const std::string value = std::to_string(level * 1000 + i);
            EXPECT_EQ(document->GetInt(("before" + std::to_string(i)).c_str(), -1),
                      level * 1000 + i);
            EXPECT_STREQ(document->GetString(("after" + std::to_string(i)).c_str(), nullptr, ""),
                         value.c_str());
        }
        // [100] set by index, then the bare value takes the index after the count.
        const std::string element = "x" + std::to_string(level);
        EXPECT_EQ(document->GetArraySize(), 2);
        EXPECT_STREQ(document->GetString(100, nullptr, ""), element.c_str());
        EXPECT_STREQ(document->GetString(2, nullptr, ""), element.c_str());
        document = document->GetObjectW("child");
    }
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->GetMemberSize() + document->GetArraySize(), 0);  // the innermost
}

// A listing without the addresses of its documents.
std::string ListingOf(PSDS& document) {
    std::string listing = CaptureOutput([&] { document.ShowDebug(); });
    for (size_t at = listing.find("(Object)"); at != std::string::npos;
         at = listing.find("(Object)", at + 1)) {
        const size_t value = listing.rfind("]=", at) + 2;
        listing.erase(value, at - value);
        at = value;
    }
    return listing;
}

TEST(PsdsStorage, MembersSplitByNestedDocumentsAreAllFoundAtEveryDepth) {
    // Depths below and above the few documents that fill their storage side
    // by side, and halves below and above the linear search.
    for (const auto& shape : std::vector<std::pair<int, int>>{{3, 2}, {9, 3}, {12, 20}}) {
        SCOPED_TRACE("depth " + std::to_string(shape.first) + ", " + std::to_string(shape.second) +
                     " per half");
        const std::string text = NestedText(shape.first, shape.second);
        PSDS root;
        ASSERT_TRUE(ParseText(root, text));
        ExpectNested(root, shape.first, shape.second);

        PSDS copy(root);
        ExpectNested(copy, shape.first, shape.second);
        EXPECT_EQ(ListingOf(root), ListingOf(copy));

        // Parsed again into what is there: each keyed statement replaces its
        // own item; only the bare elements add one each.
        ASSERT_TRUE(ParseText(root, text));
        EXPECT_EQ(root.GetMemberSize(), 2 * shape.second + 1);
        EXPECT_EQ(root.GetArraySize(), 3);
        ExpectNested(*root.GetObjectW("child"), shape.first, shape.second, 1);
    }
}

TEST(PsdsStorage, DocumentsGrownInTurnKeepEveryItem) {
    // Two parsed documents and a built one take members in turn, each past
    // the linear search, so none of them grows in one piece.
    PSDS root;
    ASSERT_TRUE(ParseText(root, "a={seed=1} b={seed=2}"));
    PSDS built;
    PSDS* a = root.GetObjectW("a");
    PSDS* b = root.GetObjectW("b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    constexpr int kCount = 300;
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "m" + std::to_string(i);
        (*a)[name.c_str()] = i;
        (*b)[i + 1] = name;
        built[name.c_str()] = -i;
        (*a)[i] = i * 2;
    }
    EXPECT_EQ(a->GetMemberSize(), kCount + 1);
    EXPECT_EQ(a->GetArraySize(), kCount);
    EXPECT_EQ(b->GetMemberSize(), 1);
    EXPECT_EQ(b->GetArraySize(), kCount);
    EXPECT_EQ(built.GetMemberSize(), kCount);
    for (int i = 0; i < kCount; ++i) {
        const std::string name = "m" + std::to_string(i);
        EXPECT_EQ(a->GetInt(name.c_str(), -1), i);
        EXPECT_EQ(a->GetInt(i, -1), i * 2);
        EXPECT_STREQ(b->GetString(i + 1, nullptr, ""), name.c_str());
        EXPECT_EQ(built.GetInt(name.c_str(), 1), -i);
    }
    EXPECT_EQ(a->GetInt("seed", 0), 1);
    EXPECT_EQ(b->GetInt("seed", 0), 2);

    // Cleared, a nested document fills again on its own and keeps nothing old.
    a->Clear();
    EXPECT_EQ(a->GetMemberSize(), 0);
    EXPECT_EQ(a->GetType("m1"), DS_NONE);
    for (int i = 0; i < 40; ++i) (*a)[("n" + std::to_string(i)).c_str()] = i;
    EXPECT_EQ(a->GetMemberSize(), 40);
    EXPECT_EQ(a->GetInt("n39", -1), 39);
    EXPECT_EQ(b->GetArraySize(), kCount);
}

TEST(PsdsStorage, KeysOfEveryLength) {
    // Lengths around the byte a node keeps the length in, and far past it.
    const std::vector<size_t> lengths = {0, 1, 7, 8, 253, 254, 255, 256, 1023, 5000};
    PSDS document;
    for (size_t length : lengths) {
        document[std::string(length, 'k').c_str()] = static_cast<int>(length);
        // A key that differs only in its last byte stays its own member.
        if (length > 0) document[(std::string(length - 1, 'k') + "z").c_str()] = -1;
    }
    PSDS copy(document);
    for (PSDS* each : {&document, &copy}) {
        for (size_t length : lengths) {
            SCOPED_TRACE("length " + std::to_string(length));
            EXPECT_EQ(each->GetInt(std::string(length, 'k').c_str(), -2), static_cast<int>(length));
            EXPECT_EQ(each->GetType((std::string(length, 'k') + "k").c_str()),
                      length == 7 || length == 253 || length == 254 || length == 255 || length == 0
                          ? DS_INT
                          : DS_NONE);
        }
        EXPECT_EQ(each->GetMemberSize(), static_cast<int>(2 * lengths.size() - 1));
    }
    // Listed by unsigned bytes, each prefix before its longer keys.
    const std::string listing = CaptureOutput([&] { document.ShowDebug(); });
    size_t previous = 0;
    for (size_t length : lengths) {
        const size_t at = listing.find("[" + std::string(length, 'k') + "]=");
        ASSERT_NE(at, std::string::npos) << length;
        EXPECT_GE(at, previous) << length;
        previous = at;
    }

    // The parser reads a key as long as its key room allows.
    PSDS parsed;
    ASSERT_TRUE(ParseText(parsed, std::string(1023, 'p') + "=5 " + std::string(300, 'p') + "=6"));
    EXPECT_EQ(parsed.GetInt(std::string(1023, 'p').c_str(), 0), 5);
    EXPECT_EQ(parsed.GetInt(std::string(300, 'p').c_str(), 0), 6);
    EXPECT_EQ(parsed.GetMemberSize(), 2);
}

}  // namespace
