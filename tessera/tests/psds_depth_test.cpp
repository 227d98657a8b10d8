// Documents nested far deeper than the parser allows, built through the API:
// copied, assigned, listed and destroyed without running out of stack.

#include <string>

#include <gtest/gtest.h>
#include <tessera/ps_table.h>
#include <tessera/psds.h>

namespace {

constexpr int kDepth = 100000;

// A chain kDepth documents deep under root's "child"; every tenth link goes
// through a table cell, and the deepest document holds leaf = 7.
void BuildChain(PSDS& root) {
    PSDS* at = &root;
    for (int level = 1; level <= kDepth; ++level) {
        PSDS* child = new PSDS();
        if (level % 10 == 0) {
            PSTable* table = new PSTable();
            table->SetInt(1, 1, 0);
            *table->GetItem(1, 1) = child;
            (*at)["table"] = table;
        } else {
            (*at)["child"] = child;
        }
        (*at)["level"] = level;
        at = child;
    }
    (*at)["leaf"] = 7;
}

// How deep the chain under root goes, and the leaf it ends in (-1 if none).
int DepthOf(PSDS& root, int* leaf) {
    int depth = 0;
    PSDS* at = &root;
    for (;;) {
        PSDS* next = at->GetObjectW("child");
        if (next == nullptr) {
            PSTable* table = at->GetTable("table");
            PSDSItem* cell = table != nullptr ? table->GetItem(1, 1) : nullptr;
            next = cell != nullptr ? cell->GetObjectW() : nullptr;
        }
        if (next == nullptr) break;
        at = next;
        ++depth;
    }
    *leaf = at->GetInt("leaf", -1);
    return depth;
}

TEST(PsdsDepth, AChainAHundredThousandDeepIsCopiedAssignedListedAndDestroyed) {
    PSDS* root = new PSDS();
    BuildChain(*root);
    int leaf = 0;
    ASSERT_EQ(DepthOf(*root, &leaf), kDepth);
    EXPECT_EQ(leaf, 7);

    PSDS* copy = new PSDS(*root);
    EXPECT_EQ(DepthOf(*copy, &leaf), kDepth);
    EXPECT_EQ(leaf, 7);

    PSDS assigned;
    assigned["old"] = 1;
    assigned = *copy;
    EXPECT_EQ(assigned.GetType("old"), DS_NONE);
    EXPECT_EQ(DepthOf(assigned, &leaf), kDepth);
    EXPECT_EQ(leaf, 7);
    delete copy;

    // An item holding the chain, copied and assigned as an item.
    PSDSItem item;
    item = new PSDS(*root);
    PSDSItem itemCopy(item);
    PSDSItem itemAssigned;
    itemAssigned = itemCopy;
    ASSERT_NE(itemAssigned.GetObjectW(), nullptr);
    EXPECT_EQ(DepthOf(*itemAssigned.GetObjectW(), &leaf), kDepth);
    itemCopy = itemAssigned;  // replaces a chain with a copy of an equal one

    testing::internal::CaptureStdout();
    root->ShowDebug();
    const std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_NE(listing.find("[leaf]=7(INT)\n"), std::string::npos);
    EXPECT_NE(listing.find("[level]=100000(INT)\n"), std::string::npos);
    EXPECT_NE(listing.find("[1|1]="), std::string::npos);

    testing::internal::CaptureStdout();
    item.ShowDebug();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[leaf]=7(INT)\n"), std::string::npos);

    root->Clear();
    EXPECT_EQ(root->GetMemberSize(), 0);
    BuildChain(*root);
    delete root;
}

TEST(PsdsDepth, ListingsKeepTheirOrderAndNesting) {
    PSDS root;
    root["b"] = 2;
    root[1] = "one";
    PSDS* inner = new PSDS();
    (*inner)["x"] = 1.5;
    PSTable* table = new PSTable();
    table->SetInt(1, 2, 12);
    table->SetString(1, 1, "cell", -1);
    (*inner)["t"] = table;
    root["a"] = inner;
    testing::internal::CaptureStdout();
    root.ShowDebug();
    std::string listing = testing::internal::GetCapturedStdout();
    // Addresses differ from run to run: keep only their labels.
    for (size_t at = 0; (at = listing.find('(', at)) != std::string::npos; ++at) {
        const size_t line = listing.rfind('=', at) + 1;
        if (listing.compare(at, 8, "(Object)") == 0 || listing.compare(at, 7, "(Table)") == 0) {
            listing.erase(line, at - line);
            at = line;
        }
    }
    EXPECT_EQ(listing,
              "[1]=one(3)(String)\n"
              "[a]=(Object)\n"
              "[t]=(Table)\n"
              "[1|1]=cell(4)(String)\n"
              "[1|2]=12(INT)\n"
              "[x]=1.500000(Double)\n"
              "[b]=2(INT)\n");
}

}  // namespace
