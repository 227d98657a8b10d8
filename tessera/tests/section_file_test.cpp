/*
 * These tests drive IFileStruct, an object that holds named sections of key and value texts, from
 * loading through editing to saving. An object comes from a text, a file or an empty start;
 * sections and keys are then reached by name or by the handles it returns, and the walks keep
 * their position inside the object. Objects are reference counted and entered in a registry, and
 * some tests expect exact registry counts, so each test must release what it creates. The last
 * tests fix the order of the virtual operations and the bytes read from and written to disk.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <tessera/file_struct.h>
#include <tessera/io.h>

#include "io/object_registry.h"
#include "object_probes.h"
#include "temp_root.h"

namespace {

// Built from the buffer's length and not from a terminator, so a zero byte in the saved text would
// show up in a comparison instead of cutting it short.
std::string Text(IBuffer* buffer) {
    return std::string(reinterpret_cast<const char*>(buffer->GetData()),
                       static_cast<size_t>(buffer->GetLength()));
}

// The text is copied out before the buffer is released, since the buffer owns the bytes.
// "<failed>" cannot be mistaken for a result: a saved text is either empty or starts with line
// breaks.
std::string Saved(IFileStruct* object) {
    IBuffer* buffer = nullptr;
    if (object->SaveToBuffer(&buffer) != 1 || buffer == nullptr) return "<failed>";
    const std::string text = Text(buffer);
    buffer->Release();
    return text;
}

// Uses the reported length, so zero bytes inside a value are kept, and returns "<null>" for a null
// pointer so that it differs from an empty value.
std::string ValueOf(IFileStruct* object, HStructKey key) {
    int length = -1;
    const char* value = object->GetKeyString(key, &length, nullptr);
    return value == nullptr ? "<null>" : std::string(value, static_cast<size_t>(length));
}

// ---- saving -------------------------------------------------------------------

struct SaveCase {
    const char* text;
    const char* saved;
};

// The saved form is normalised. Every section gets two line breaks before its header, keys before
// the first header go to MAIN, comments and blanks around key names are dropped, and blanks after
// a value stay. A repeated header adds to the first section of that name, which is why m is saved
// under S ahead of T. A key may also follow the header on the same line.
const SaveCase kSaveCases[] = {
    {"", ""},
    {"a=1\n[S]\nb=2", "\n\n[MAIN]\na=1\n\n\n[S]\nb=2\n"},
    {"; comment\n[S]  k = v  //tail\r\n\r\n[T]\n[S]\nm=\n", "\n\n[S]\nk=v  \nm=\n\n\n[T]\n"},
};

TEST(SectionFileSave, SavedTextIsByteForByte) {
    for (const SaveCase& row : kSaveCases) {
        IFileStruct* object = g_LoadStructFromMemory(row.text);
        ASSERT_NE(object, nullptr) << row.text;
        EXPECT_EQ(Saved(object), row.saved) << row.text;
        object->Release();
    }
}

TEST(SectionFileSave, ValueIsSavedUpToItsZeroByte) {
    IFileStruct* object = g_NewStructFromFile();
    ASSERT_NE(object, nullptr);
    HStructKey key = object->SetKey(object->AddSection("S"), "k", "");
    ASSERT_EQ(object->SetKeyString(key, "ab", 5), 1);  // "ab" and three zero bytes
    // In memory the value keeps all five bytes and its length says so. Saving writes it as text,
    // which ends at the first zero byte, so the file holds just "ab".
    EXPECT_EQ(ValueOf(object, key), std::string("ab\0\0\0", 5));
    EXPECT_EQ(Saved(object), "\n\n[S]\nk=ab\n");
    object->Release();
}

// ---- typed reads --------------------------------------------------------------

struct NumberCase {
    const char* value;
    int asInt;
    double asDouble;
};

// Integer reads take an optional minus and then digits up to the first other byte, so "+5" and "
// 5" give 0 where the floating-point read gives 5. There is no range check: 4294967297 is 2^32 + 1
// and wraps to 1, and 2147483648 wraps to the smallest int, written as -2147483647 - 1 because its
// digits alone do not fit an int.
const NumberCase kNumberCases[] = {
    {"-12", -12, -12.0},
    {"12abc", 12, 12.0},
    {"+5", 0, 5.0},
    {" 5", 0, 5.0},
    {"abc", 0, 0.0},
    {"1.5", 1, 1.5},
    {"-0.25e2", 0, -25.0},
    {"2147483648", -2147483647 - 1, 2147483648.0},
    {"4294967297", 1, 4294967297.0},
    {"-", 0, 0.0},
    {"", 0, 0.0},
};

TEST(SectionFileReads, NumbersReadAsDecimalAndAtof) {
    for (const NumberCase& row : kNumberCases) {
        IFileStruct* object = g_NewStructFromFile();
        ASSERT_NE(object, nullptr);
        ASSERT_NE(object->SetKey(object->AddSection("N"), "v", row.value), nullptr);
        // The default of 99 must not appear, even for "abc" or an empty value: it stands in for a
        // missing key, not for a text that is no number.
        EXPECT_EQ(object->GetInt("N", "v", 99), row.asInt) << "value: " << row.value;
        EXPECT_EQ(object->GetDouble("N", "v", 99.0), row.asDouble) << "value: " << row.value;
        EXPECT_EQ(object->GetFloat("N", "v", 99.0f), static_cast<float>(row.asDouble))
            << "value: " << row.value;
        // No row expects 7, so a call that reports success without writing its result would be
        // noticed.
        int found = 7;
        EXPECT_EQ(object->ReadInt("N", "v", &found, 99), 1) << "value: " << row.value;
        EXPECT_EQ(found, row.asInt) << "value: " << row.value;
        object->Release();
    }
}

TEST(SectionFileReads, NumbersIgnoreTheGamesLocale) {
    // Under a German locale the decimal separator is a comma, and a locale-dependent conversion
    // would stop at the point and read 1.5 as 1. The test is skipped where that locale is not
    // installed.
    CommaLocaleScope comma;
    if (!comma.Active()) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    IFileStruct* object = g_LoadStructFromMemory("[N]\nv=1.5\n");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetDouble("N", "v", 0.0), 1.5);
    EXPECT_EQ(object->GetFloat("N", "v", 0.0f), 1.5f);
    HStructKey key = object->FindKey(object->FindSection("N"), "v");
    ASSERT_EQ(object->SetKeyFloat(key, 0.25f), 1);
    // Writing must ignore the locale as well; "0,250000" would not read back as a quarter.
    EXPECT_EQ(ValueOf(object, key), "0.250000");
    object->Release();
}

TEST(SectionFileReads, MissingKeysGiveTheDefault) {
    IFileStruct* object = g_LoadStructFromMemory("[S]\nk=abcdef\n");
    ASSERT_NE(object, nullptr);
    int i = 0;
    float f = 0;
    // The return value tells whether the key exists. On 0 the output still receives the default,
    // so the caller has a defined value either way.
    EXPECT_EQ(object->ReadInt("S", "none", &i, 42), 0);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(object->ReadFloat("T", "k", &f, 2.5f), 0);
    EXPECT_EQ(f, 2.5f);
    // A null section name, key name or key handle counts as a missing key and gives the default.
    EXPECT_EQ(object->GetInt(nullptr, "k", 3), 3);
    EXPECT_EQ(object->GetDouble("S", nullptr, 4.5), 4.5);
    EXPECT_EQ(object->GetKeyInt(nullptr, 5), 5);
    EXPECT_EQ(object->FindSection("s"), nullptr);  // case-sensitive

    int length = -1;
    EXPECT_STREQ(object->GetString("S", "none", &length, "x"), "x");
    // The length describes the text actually returned, here the default "x". With a null default
    // the result is null and the length is set to 0 rather than left alone.
    EXPECT_EQ(length, 1);
    EXPECT_EQ(object->GetString("S", "none", &length, nullptr), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(object->GetString("S", "k", &length, "x"), "abcdef");
    EXPECT_EQ(length, 6);
    object->Release();
}

TEST(SectionFileReads, CopiesNeverPassTheSize) {
    IFileStruct* object = g_LoadStructFromMemory("[S]\nk=abcdef\n");
    ASSERT_NE(object, nullptr);
    char out[8];
    // Filling the buffer with a visible byte makes it possible to tell an untouched buffer from
    // one that received an empty text.
    std::memset(out, '#', sizeof out);
    // The size includes the terminating zero, so 4 leaves room for "abc". The return value still
    // says 1: it reports that the key was found, not that the value fitted.
    EXPECT_EQ(object->CopyString("S", "k", out, 4, "default"), 1);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(object->CopyString("S", "k", out, 8, nullptr), 1);
    EXPECT_STREQ(out, "abcdef");
    // The default is cut by the same rule: a size of 3 holds "de" and the zero. A null default
    // leaves an empty string.
    EXPECT_EQ(object->CopyString("S", "none", out, 3, "default"), 0);
    EXPECT_STREQ(out, "de");
    EXPECT_EQ(object->CopyString("S", "none", out, 3, nullptr), 0);
    EXPECT_STREQ(out, "");
    // A size of 0 or below writes nothing.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(object->CopyString("S", "k", out, 0, nullptr), 1);
    EXPECT_EQ(object->CopyString("S", "none", out, -5, "default"), 0);
    EXPECT_EQ(out[0], '#');
    // Without an output buffer the call returns 0 although the key exists.
    EXPECT_EQ(
        object->CopyKeyString(object->FindKey(object->FindSection("S"), "k"), nullptr, 8, nullptr),
        0);
    object->Release();
}

// ---- writers, removal, walks ----------------------------------------------------

TEST(SectionFileWrite, SettersStoreTheirTexts) {
    IFileStruct* object = g_NewStructFromFile();
    ASSERT_NE(object, nullptr);
    HStructSection section = object->AddSection("S");
    ASSERT_NE(section, nullptr);
    // Adding a section that is already there returns the same handle and creates no second one.
    EXPECT_EQ(object->AddSection("S"), section);
    HStructKey key = object->SetKey(section, "k", "short");
    ASSERT_NE(key, nullptr);
    // Replacing a value keeps the key's handle even when the new text is much longer, so callers
    // may go on using a handle across changes of value.
    EXPECT_EQ(object->SetKey(section, "k", "a much longer value than before"), key);
    EXPECT_EQ(ValueOf(object, key), "a much longer value than before");

    // The setters take different arguments, so each row wraps one call in a lambda without
    // captures, which converts to a plain function pointer. Floating-point values are stored in
    // fixed notation with six decimals, however large. A string setter takes as many bytes as its
    // length says, and a null text stores an empty value.
    struct {
        int (*set)(IFileStruct*, HStructKey);
        const char* expected;
    } const rows[] = {
        {[](IFileStruct* o, HStructKey k) { return o->SetKeyFloat(k, 0.25f); }, "0.250000"},
        {[](IFileStruct* o, HStructKey k) { return o->SetKeyDouble(k, 1.5); }, "1.500000"},
        {[](IFileStruct* o, HStructKey k) { return o->SetKeyDouble(k, -1e20); },
         "-100000000000000000000.000000"},
        {[](IFileStruct* o, HStructKey k) { return o->SetKeyInt(k, -7); }, "-7"},
        {[](IFileStruct* o, HStructKey k) { return o->SetKeyString(k, "abcdef", 3); }, "abc"},
        {[](IFileStruct* o, HStructKey k) { return o->SetKeyString(k, nullptr, 4); }, ""},
        {[](IFileStruct* o, HStructKey k) { return o->SetKeyString(k, "xyz", 0); }, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.set(object, key), 1) << row.expected;
        EXPECT_EQ(ValueOf(object, key), row.expected);
    }
    // A number longer than any small buffer is stored whole.
    ASSERT_EQ(object->SetKeyDouble(key, 1e300), 1);
    char expected[400];
    // 1e300 has 301 digits before the point; with the point and six decimals that makes 308
    // characters, which fit the 400 bytes here.
    const int expectedLength = std::snprintf(expected, sizeof expected, "%f", 1e300);
    EXPECT_EQ(ValueOf(object, key), std::string(expected, static_cast<size_t>(expectedLength)));
    EXPECT_EQ(object->GetKeyDouble(key, 0.0), 1e300);
    // The key's own value as the new text.
    ASSERT_EQ(object->SetKeyString(key, "0123456789", 10), 1);
    // The source points into the value being replaced: from offset 2, four bytes give "2345". A
    // setter that freed or overwrote the old text before copying the new one would read lost data.
    EXPECT_EQ(object->SetKeyString(key, object->GetKeyString(key, nullptr, nullptr) + 2, 4), 1);
    EXPECT_EQ(ValueOf(object, key), "2345");

    // A negative length is refused and the old value stays, unlike a length of 0, which empties
    // it.
    EXPECT_EQ(object->SetKeyString(key, "x", -1), 0);
    EXPECT_EQ(ValueOf(object, key), "2345");
    EXPECT_EQ(object->SetKeyInt(nullptr, 1), 0);
    // SetKey refuses a null value and returns null, while SetKeyString takes a null text as empty.
    // The difference matters when replacing one call with the other.
    EXPECT_EQ(object->SetKey(section, "k", nullptr), nullptr);
    EXPECT_EQ(object->SetKey(nullptr, "k", "v"), nullptr);
    EXPECT_EQ(object->AddSection(nullptr), nullptr);
    object->Release();
}

TEST(SectionFileWrite, LoadFromTextMerges) {
    IFileStruct* object = g_LoadStructFromMemory("[S]\na=1\nb=2\n[T]\nt=1\n");
    ASSERT_NE(object, nullptr);
    // Loading into a filled object merges: b is replaced where it stands, c goes to the end of S,
    // the new section U comes last, and a and T are left as they were. An empty text succeeds and
    // changes nothing.
    EXPECT_EQ(object->LoadFromText("[S]\nb=3\nc=4\n[U]\nu=5\n"), 1);
    EXPECT_EQ(object->LoadFromText(""), 1);
    EXPECT_EQ(Saved(object), "\n\n[S]\na=1\nb=3\nc=4\n\n\n[T]\nt=1\n\n\n[U]\nu=5\n");
    object->Release();
}

TEST(SectionFileWrite, RemovalsAndWalks) {
    IFileStruct* object = g_LoadStructFromMemory("[A]\na=1\nb=2\nc=3\n[B]\nx=1\n[C]\n");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetSectionCount(), 3);
    // The object itself holds the position of the section walk, and the calls that return names
    // share it with those that return handles. That is why NextSection below also finds the end.
    EXPECT_STREQ(object->FirstSectionName(), "A");
    EXPECT_STREQ(object->NextSectionName(), "B");
    EXPECT_STREQ(object->NextSectionName(), "C");
    EXPECT_EQ(object->NextSectionName(), nullptr);
    EXPECT_EQ(object->NextSection(), nullptr);  // stays at the end

    HStructSection a = object->FindSection("A");
    const char* name = nullptr;
    const char* value = nullptr;
    // The last argument is 0, so the name and value returned are the stored texts themselves and
    // not copies.
    HStructKey first = object->FirstKey(a, &name, &value, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(name, "a");
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(name, object->GetKeyName(first));  // points into the object
    // Deleting the key the walk stands on ends the walk.
    EXPECT_EQ(object->DeleteKey(first), 1);
    // A caller that deletes while walking therefore has to start again with FirstKey, which now
    // returns b.
    EXPECT_EQ(object->NextKey(a, &name, &value, 0), nullptr);
    EXPECT_EQ(object->GetKeyCount(a), 2);
    EXPECT_EQ(object->FirstKey(a, &name, nullptr, 0), object->FindKey(a, "b"));
    // The call with a null section returns null without moving the walk: it still stands on b, so
    // the next call gives c.
    EXPECT_EQ(object->NextKey(nullptr, &name, nullptr, 0), nullptr);  // null section
    EXPECT_STREQ(object->GetKeyName(object->NextKey(a, nullptr, nullptr, 0)), "c");
    EXPECT_EQ(object->NextKey(a, nullptr, nullptr, 0), nullptr);

    // Removal returns 1 when there was something to remove and 0 when the name is unknown, so
    // repeating it does no harm.
    EXPECT_EQ(object->RemoveKey(a, "b"), 1);
    EXPECT_EQ(object->RemoveKey(a, "b"), 0);
    EXPECT_EQ(object->DeleteKey(nullptr), 0);
    EXPECT_EQ(object->FindKey(a, "b"), nullptr);

    // Removing the section a walk stands on ends both walks.
    object->FirstSection();
    // Both walks are placed on B: the section walk by this step, the key walk by the FirstKey call
    // that follows.
    EXPECT_EQ(object->NextSection(), object->FindSection("B"));
    object->FirstKey(object->FindSection("B"), nullptr, nullptr, 0);
    EXPECT_EQ(object->RemoveSection("B"), 1);
    // C still comes after the removed section, but the walk does not go on to it; it has to be
    // restarted.
    EXPECT_EQ(object->NextSection(), nullptr);
    EXPECT_EQ(object->NextKey(a, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(object->RemoveSection("B"), 0);
    EXPECT_EQ(object->GetSectionCount(), 2);
    // C has no keys and is saved all the same, as a bare header.
    EXPECT_EQ(Saved(object), "\n\n[A]\nc=3\n\n\n[C]\n");

    object->Clear();
    EXPECT_EQ(object->GetSectionCount(), 0);
    EXPECT_EQ(object->FirstSection(), nullptr);
    EXPECT_EQ(object->FindSection("A"), nullptr);
    EXPECT_NE(object->AddSection("A"), nullptr);  // usable after Clear
    object->Release();
}

// Removes every third of 6000 keys, then checks lookup and order, so that a removal which disturbs
// how other names are found would show up.
TEST(SectionFileWrite, ManyRemovalsKeepTheRestFindable) {
    std::string text = "[S]\n";
    constexpr int kKeys = 6000;
    for (int i = 0; i < kKeys; ++i)
        text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    IFileStruct* object = g_LoadStructFromMemory(text.c_str());
    ASSERT_NE(object, nullptr);
    HStructSection section = object->FindSection("S");
    for (int i = 0; i < kKeys; i += 3) {
        ASSERT_EQ(object->RemoveKey(section, ("key" + std::to_string(i)).c_str()), 1) << i;
    }
    for (int i = 0; i < kKeys; ++i) {
        // The stored numbers are 0 or more, so the default -1 can only mean that the key is
        // missing.
        const int expected = i % 3 == 0 ? -1 : i;
        ASSERT_EQ(object->GetInt("S", ("key" + std::to_string(i)).c_str(), -1), expected) << i;
    }
    // Removed names come back at the end; the others keep their places.
    for (int i = 0; i < kKeys; i += 3) {
        // SetKey creates the missing key, and the new one goes behind the 4000 that stayed.
        ASSERT_NE(object->SetKey(section, ("key" + std::to_string(i)).c_str(), "again"), nullptr);
    }
    EXPECT_EQ(object->GetKeyCount(section), kKeys);
    // key0 was removed and added again, so it now sits behind the untouched keys, and key1 is
    // first.
    EXPECT_STREQ(object->GetKeyName(object->FirstKey(section, nullptr, nullptr, 0)), "key1");
    EXPECT_STREQ(object->GetString("S", "key0", nullptr, nullptr), "again");
    EXPECT_EQ(object->GetInt("S", "key5999", -1), 5999);
    // Emptied and filled again.
    for (int i = 0; i < kKeys; ++i) object->RemoveKey(section, ("key" + std::to_string(i)).c_str());
    EXPECT_EQ(object->GetKeyCount(section), 0);
    // The emptied section still exists and takes new keys; the count of 1 shows that none of the
    // 6000 came back.
    EXPECT_EQ(object->LoadFromText("[S]\nfresh=1\n"), 1);
    EXPECT_EQ(object->GetInt("S", "fresh", -1), 1);
    EXPECT_EQ(object->GetKeyCount(section), 1);
    object->Release();
}

TEST(SectionFileWrite, CopyFlagGivesCopiesKeptUntilTheNextWalkCall) {
    IFileStruct* object = g_LoadStructFromMemory("[S]\nk1=v1\nk2=v2\n");
    ASSERT_NE(object, nullptr);
    HStructSection section = object->FindSection("S");
    const char* name = nullptr;
    const char* value = nullptr;
    // The last argument of 1 asks for copies that the object keeps on the caller's behalf.
    HStructKey key = object->FirstKey(section, &name, &value, 1);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(name, "k1");
    EXPECT_STREQ(value, "v1");
    EXPECT_NE(name, object->GetKeyName(key));  // a copy, not the stored name
    // The copies outlive a change of the key.
    ASSERT_EQ(object->SetKeyString(key, "changed", 7), 1);
    // The old text is still there although the key now holds "changed". The next walk call
    // replaces the copies, so a caller who needs them longer must copy them.
    EXPECT_STREQ(value, "v1");
    EXPECT_NE(object->NextKey(section, &name, &value, 1), nullptr);
    EXPECT_STREQ(name, "k2");
    EXPECT_STREQ(value, "v2");
    EXPECT_EQ(object->NextKey(section, &name, &value, 1), nullptr);
    // Starts the walk again so that the object holds copies at the moment it is released.
    object->FirstKey(section, &name, &value, 1);
    object->Release();  // the last copies go with the object
}

// ---- lifetime: registry, leak report --------------------------------------------


TEST(SectionFileLifetime, LeakReportClearsAndLateReleaseFrees) {
    IFileStruct* loaded = g_LoadStructFromMemory("[S]\nk=v\n");
    IFileStruct* empty = g_NewStructFromFile();
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(empty, nullptr);
    // A second reference, so that the object needs two releases after the report has cleared it.
    loaded->AddRef();
    const char* name = nullptr;
    loaded->FirstKey(loaded->FindSection("S"), &name, nullptr, 1);  // a copy to dispose of
    EXPECT_EQ(SectionFileRegistry().Count(), 2);
    // The report counts objects, not references: two objects are listed although three references
    // are held.
    EXPECT_EQ(ClearIOOutput(), "Leak 2 Ini file\n");
    EXPECT_EQ(SectionFileRegistry().Count(), 0);
    EXPECT_EQ(loaded->GetSectionCount(), 0);  // cleared, still usable
    // The first report emptied the registry, so a second has nothing to print.
    EXPECT_EQ(ClearIOOutput(), "");
    // Release returns 0 while references remain and 1 when the last one goes. The report took no
    // references away, so both holders still have to release.
    EXPECT_EQ(loaded->Release(), 0);
    EXPECT_EQ(loaded->Release(), 1);
    EXPECT_EQ(empty->Release(), 1);
    // Releasing an object that the report already took off the registry must not lower the count
    // again.
    EXPECT_EQ(SectionFileRegistry().Count(), 0);
}

TEST(SectionFileLifetime, ReleasedObjectsLeaveTheRegistry) {
    IFileStruct* object = g_LoadStructFromMemory("k=v");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(SectionFileRegistry().Count(), 1);
    object->AddRef();
    EXPECT_EQ(object->Release(), 0);
    // One registry entry per object: neither the added reference nor its release changes the
    // count, and the entry goes with the final release.
    EXPECT_EQ(SectionFileRegistry().Count(), 1);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(SectionFileRegistry().Count(), 0);
    // A null text gives no object and leaves nothing registered, so the report that follows is
    // empty.
    EXPECT_EQ(g_LoadStructFromMemory(nullptr), nullptr);
    EXPECT_EQ(ClearIOOutput(), "");
}

// ---- slot order -------------------------------------------------------------------


TEST(SectionFileSlots, OperationsSitInTheirSlots) {
    // The rows are listed in the expected order, so the operation in row i must have slot i: Save
    // is 0, AddRef is 4 and GetKeyName is 38. Code built against the interface calls virtual
    // operations by position, and moving or inserting a declaration would make it call a different
    // one.
    const size_t slots[] = {
        SlotOf(&IFileStruct::Save),
        SlotOf(&IFileStruct::SaveToBuffer),
        SlotOf(&IFileStruct::LoadFromText),
        SlotOf(&IFileStruct::Release),
        SlotOf(&IFileStruct::AddRef),
        SlotOf(&IFileStruct::Clear),
        SlotOf(&IFileStruct::GetSectionCount),
        SlotOf(&IFileStruct::FirstSection),
        SlotOf(&IFileStruct::NextSection),
        SlotOf(&IFileStruct::FindSection),
        SlotOf(&IFileStruct::GetSectionName),
        SlotOf(&IFileStruct::FirstSectionName),
        SlotOf(&IFileStruct::NextSectionName),
        SlotOf(&IFileStruct::GetKeyCount),
        SlotOf(&IFileStruct::FirstKey),
        SlotOf(&IFileStruct::NextKey),
        SlotOf(&IFileStruct::FindKey),
        SlotOf(&IFileStruct::ReadInt),
        SlotOf(&IFileStruct::GetInt),
        SlotOf(&IFileStruct::GetKeyInt),
        SlotOf(&IFileStruct::ReadFloat),
        SlotOf(&IFileStruct::GetFloat),
        SlotOf(&IFileStruct::GetKeyFloat),
        SlotOf(&IFileStruct::GetDouble),
        SlotOf(&IFileStruct::GetKeyDouble),
        SlotOf(&IFileStruct::GetString),
        SlotOf(&IFileStruct::GetKeyString),
        SlotOf(&IFileStruct::CopyString),
        SlotOf(&IFileStruct::CopyKeyString),
        SlotOf(&IFileStruct::SetKeyString),
        SlotOf(&IFileStruct::SetKeyDouble),
        SlotOf(&IFileStruct::SetKeyFloat),
        SlotOf(&IFileStruct::SetKeyInt),
        SlotOf(&IFileStruct::AddSection),
        SlotOf(&IFileStruct::SetKey),
        SlotOf(&IFileStruct::RemoveKey),
        SlotOf(&IFileStruct::RemoveSection),
        SlotOf(&IFileStruct::DeleteKey),
        SlotOf(&IFileStruct::GetKeyName),
    };
    // Guards the fixed bound of the loop: a row added to or dropped from the list must be matched
    // here.
    ASSERT_EQ(sizeof slots / sizeof slots[0], 39u);
    for (size_t i = 0; i < 39; ++i) EXPECT_EQ(slots[i], i) << "operation " << i;
}

// ---- files ----------------------------------------------------------------------

class SectionFileOnDisk : public TempRootTest {};

TEST_F(SectionFileOnDisk, LoadsAGameFile) {
    // The explicit length is needed because the text has a zero byte at offset 10, where a plain
    // literal would be cut off.
    WriteRaw("settings.ini", std::string("[S]\r\nk=v\r\n\0[T]\nt=1\n", 20));
    IFileStruct* object = g_LoadStructFromFile("settings.ini", 0);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetString("S", "k", nullptr, nullptr), "v");
    EXPECT_EQ(object->FindSection("T"), nullptr);  // after the zero byte: not read
    EXPECT_EQ(SectionFileRegistry().Count(), 1);
    EXPECT_EQ(IOFileRegistry().Count(), 0);  // the file object was released
    object->Release();

    WriteRaw("empty.ini", "");
    object = g_LoadStructFromFile("empty.ini", 0);
    // An empty file gives an object without sections. Null is kept for files that cannot be
    // loaded.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetSectionCount(), 0);
    object->Release();

    EXPECT_EQ(g_LoadStructFromFile("missing.ini", 0), nullptr);
    // The file exists on disk, but a second argument of 1 does not find it there.
    EXPECT_EQ(g_LoadStructFromFile("settings.ini", 1), nullptr);  // no packs loaded
    EXPECT_EQ(g_LoadStructFromFile(nullptr, 0), nullptr);
    // The failed loads above must not leave a file object behind either.
    EXPECT_EQ(IOFileRegistry().Count(), 0);
}

TEST_F(SectionFileOnDisk, SavesInTextMode) {
    IFileStruct* object = g_LoadStructFromMemory("a=1\n[S]\nb=2");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->Save("out.ini"), 1);
    // Same layout as SaveToBuffer gives, but each line break is written as carriage return and
    // line feed.
    EXPECT_EQ(ReadRaw("out.ini"), "\r\n\r\n[MAIN]\r\na=1\r\n\r\n\r\n[S]\r\nb=2\r\n");
    EXPECT_EQ(object->Save(nullptr), 0);
    // A missing directory is reported as 0; the result is the caller's only sign that nothing was
    // saved.
    EXPECT_EQ(object->Save("no_such_directory\\out.ini"), 0);
    EXPECT_EQ(object->Save(std::string(300, 'x').c_str()), 0);  // a path that does not fit
    object->Release();

    // An empty text leaves an empty file and reports 0.
    IFileStruct* empty = g_NewStructFromFile();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Save("empty.ini"), 0);
    EXPECT_TRUE(Exists("empty.ini"));
    EXPECT_EQ(ReadRaw("empty.ini"), "");
    empty->Release();
}

}  // namespace
