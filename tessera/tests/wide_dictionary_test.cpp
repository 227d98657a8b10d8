/*
 * Checks the dictionary by applying the same operation to it and to a std::map, then comparing the
 * result, the lookup of that key and the size. A copy of both is taken midway and compared after
 * the original has gone on changing. The closing part filters and clears the same dictionary, so
 * it relies on the contents the loop left behind.
 */
#include "xml/wide_dictionary.h"

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

// A long run of inserts (loaded ones among them), replacements and erasures,
// with keys that collide in the index and slots reused after erasure, checked step by step against
// std::map; then a copy taken midway must not follow the original.
TEST(WideDictionary, BehavesLikeAMapThroughGrowthAndErasure) {
    CWideDictionary dictionary;
    std::map<std::wstring, std::wstring> model;
    // The fixed seed repeats the same sequence on every run, so the step number printed by a
    // failure is enough to reproduce it.
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    CWideDictionary copy;
    std::map<std::wstring, std::wstring> copyModel;
    for (int step = 0; step < 20000; ++step) {
        // The optional zero character belongs to the key: keys are compared by length, not up to
        // the first zero.
        const std::wstring key =
            L"k" + std::to_wstring(next() % 3000) + std::wstring(next() % 2, L'\0');
        // Holding the step number, each value differs, so a stale one is noticed.
        const std::wstring value = L"v" + std::to_wstring(step);
        switch (next() % 4) {
            case 0: {
                const bool inserted = model.emplace(key, value).second;
                ASSERT_EQ(dictionary.Insert(key, value), inserted) << step;
                break;
            }
            case 1: {
                // As a loader enters it: the text laid out, the hash taken before.
                const bool inserted = model.emplace(key, value).second;
                const std::wstring text = key + L'\0' + value;
                // The key's length is passed because the key may itself contain a zero, so the
                // first zero need not be the separator.
                ASSERT_EQ(dictionary.InsertLoaded(text, key.size(), CWideDictionary::KeyHash(key)),
                          inserted)
                    << step;
                break;
            }
            case 2: {
                const bool existed = model.count(key) != 0;
                model[key] = value;
                // True here means that the key was already present, the reverse of what Insert
                // returns.
                ASSERT_EQ(dictionary.Assign(key, value), existed) << step;
                break;
            }
            default:
                ASSERT_EQ(dictionary.Erase(key), model.erase(key) != 0) << step;
        }
        const wchar_t* found = dictionary.Find(key);
        const auto expected = model.find(key);
        ASSERT_EQ(found != nullptr, expected != model.end()) << step;
        if (found != nullptr) {
            ASSERT_EQ(std::wstring(found), expected->second) << step;
        }
        ASSERT_EQ(dictionary.Size(), model.size()) << step;
        if (step == 10000) {
            copy = dictionary;
            copyModel = model;
        }
    }
    // Collecting into a map makes the comparison independent of the order in which the records are
    // listed.
    std::map<std::wstring, std::wstring> listed;
    for (const CWideDictionary::SRecord* record : dictionary.Records()) {
        listed.emplace(std::wstring(record->Key()), std::wstring(record->ValueView()));
    }
    EXPECT_EQ(listed, model);
    for (const auto& entry : copyModel) {
        const wchar_t* found = copy.Find(entry.first);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::wstring(found), entry.second);
    }
    EXPECT_EQ(copy.Size(), copyModel.size());

    // The length includes a trailing zero: "k12" has 3 characters and stays, "k123" has 4 and
    // goes.
    dictionary.EraseIf([](std::wstring_view key) { return key.size() > 3; });
    // The model is left unfiltered and serves as the list of keys from before.
    for (const auto& entry : model) {
        EXPECT_EQ(dictionary.Find(entry.first) != nullptr, entry.first.size() <= 3);
    }
    dictionary.Clear();
    EXPECT_EQ(dictionary.Size(), 0u);
    EXPECT_EQ(dictionary.Find(L"k1"), nullptr);
    EXPECT_TRUE(dictionary.Insert(L"k1", L"again"));
}

}  // namespace
