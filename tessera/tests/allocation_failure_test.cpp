// Every allocation of each exported operation made to fail in turn: the
// operation gives its failure result (or, where it can do without the memory,
// its full result), nothing escapes as an exception, nothing leaks, and the
// objects it touched stay readable, writable and destroyable.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/tessera.h>
#include <tessera_zip/zip_pack_reader.h>

#include "allocation_failure/allocation_failure.h"
#include "tests/pack_test_fixture.h"
#include "tests/temp_root.h"

// TinyXML is not safe for exceptions: what it holds when an allocation fails
// inside its parse is lost. Its own leaks are its own; ours are still found.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by name, which is why it has C linkage and default
    // visibility. A "leak:" pattern is matched against the modules, files and functions in a
    // leak's stack, so this one covers leaks whose stack passes through the TinyXML library.
    return "leak:libtinyxml.so\n";
}

namespace {

using allocfail::CFailAt;

// Checks further down rest on these values: Level is 7, Width is 800, and Width must stay the
// first key of [Window].
constexpr const char* kSectionText =
    "[Game]\nName=Tessera\nLevel=7\n[Window]\nWidth=800\nHeight=600\nTitle=a b c\n";
// A header and three rows, so 4 rows of 3 columns. Rows and columns are counted from 1 with the
// header as row 1, which puts "sword" at row 2, column 2.
constexpr const char* kTableText = "id\tname\tvalue\n1\tsword\t10\n2\tshield\t\"20\"\n3\tbow\t30\n";
// Mixes named and numbered members, nested structures and a reference: alias points at $stats.hp,
// so looking it up gives 100 when all goes well.
constexpr const char* kPsdsText =
    "name=\"hero\" level=7 stats={hp=100 mp=20} [1]=1.5 alias=$stats.hp "
    "list={[0]=1 [1]=two [2]={deep=3}}";

// Whether the walk reached any allocation, and LeakSanitizer's word at its end.
void ExpectWalked(long failedRuns, const char* what) {
    // A walk in which no allocation failed would pass without having tried a failure path, so it
    // counts as an error here.
    EXPECT_GT(failedRuns, 0) << what << ": no allocation was reached";
    EXPECT_EQ(allocfail::LeakCheck(), 0) << what << " leaked";
}

// The text a section file or table saves to a buffer, or "<none>".
template <typename Object>
std::string SavedText(Object* object) {
    IBuffer* saved = nullptr;
    if (object->SaveToBuffer(&saved) == 0 || saved == nullptr) return "<none>";
    // The length comes from the buffer, so the saved text needs no terminating zero.
    std::string text(reinterpret_cast<const char*>(saved->GetData()),
                     static_cast<size_t>(saved->GetLength()));
    saved->Release();
    return text;
}

// A loader's result from a run: null only when an allocation failed, else the
// whole content; released.
template <typename Object>
void ExpectNullOrWhole(Object* object, bool failed, const std::string& expected) {
    if (object == nullptr) {
        EXPECT_TRUE(failed);
        return;
    }
    // Compared even in a run where an allocation failed: a loader that returns an object after a
    // failure must have done without that memory, not dropped part of the content.
    EXPECT_EQ(SavedText(object), expected);
    object->Release();
}

// Walks a loader: every run gives null (only when an allocation failed) or
// the whole content.
template <typename Load>
void WalkLoader(const char* what, Load load, const std::string& expected) {
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     auto* object = load();
                     // armed.End() is an argument, so it runs before the body of
                     // ExpectNullOrWhole. The memory that SavedText takes for the comparison is
                     // therefore outside the armed span and cannot be what fails.
                     ExpectNullOrWhole(object, armed.End(), expected);
                 }),
                 what);
}

class AllocationFailureTest : public TempRootTest {};

// Checks the tool the other tests depend on: operator new, _Malloc and the library calls built on
// them must all meet the arranged failure, or the walks below would prove nothing.
TEST_F(AllocationFailureTest, TheSeamFailsOneAllocationOfEachHeap) {
    {
        CFailAt armed(1);
        // The two heaps report failure differently, operator new by throwing and _Malloc by
        // returning null, so each is checked in its own way.
        EXPECT_THROW(static_cast<void>(new int(3)), std::bad_alloc);
        EXPECT_TRUE(armed.End());
    }
    {
        CFailAt armed(1);
        EXPECT_EQ(_Malloc(8), nullptr);
        EXPECT_TRUE(armed.End());
    }
    {
        CFailAt armed(2);  // the first allocation succeeds, later ones too
        void* first = _Malloc(8);
        void* second = _Malloc(8);
        void* third = _Malloc(8);
        // The span ends before the pointers are checked, so that memory the test framework might
        // need for a message is not part of it.
        EXPECT_TRUE(armed.End());
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(third, nullptr);
        _Free(first);
        _Free(third);
    }
    ExpectWalked(allocfail::WalkEveryAllocation([](CFailAt& armed) {
                     IBuffer* buffer = _CreateBuffer(8, 1);
                     // _CreateBuffer can do without none of its memory: if any allocation failed,
                     // the result has to be null rather than a buffer without its data.
                     if (armed.End()) {
                         EXPECT_EQ(buffer, nullptr);
                     }
                     if (buffer != nullptr) buffer->Release();
                 }),
                 "_CreateBuffer");
    IBuffer* buffer = _CreateBuffer(4, 1);
    ASSERT_NE(buffer, nullptr);
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     // The buffer was created for 4 bytes, so appending 8 to the emptied buffer
                     // makes it grow, and that growth is the allocation meant to fail.
                     buffer->SetLength(0);
                     const int appended = buffer->Append("12345678", 8);
                     if (armed.End()) {
                         EXPECT_EQ(appended, 0);
                     }
                     // A failed append must leave the length at 0, not at some part of the 8
                     // bytes.
                     EXPECT_EQ(buffer->GetLength(), appended != 0 ? 8 : 0);
                     // A buffer that has grown once could take the 8 bytes without allocating, and
                     // the next run would have nothing to fail. The replacement is made after End,
                     // so it is not subject to the failure.
                     buffer->Release();
                     buffer = _CreateBuffer(4, 1);  // its growth is to be had again
                     ASSERT_NE(buffer, nullptr);
                 }),
                 "IBuffer::Append");
    buffer->Release();
}

TEST_F(AllocationFailureTest, SectionFileLoadersAndMembers) {
    WriteRaw("game.ini", kSectionText);
    IFileStruct* reference = g_LoadStructFromMemory(kSectionText);
    ASSERT_NE(reference, nullptr);
    // The loaders are compared with what a normal load saves, not with kSectionText itself, so
    // differences in layout between the input and the saver's output do not matter.
    const std::string expected = SavedText(reference);
    reference->Release();

    WalkLoader(
        "g_LoadStructFromMemory", [] { return g_LoadStructFromMemory(kSectionText); }, expected);
    WalkLoader(
        "g_LoadStructFromFile", [] { return g_LoadStructFromFile("game.ini", 0); }, expected);
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     IFileStruct* file = g_NewStructFromFile();
                     // The result of End is not used: this walk looks for crashes, escaping
                     // exceptions and leaks, and a null result is accepted.
                     armed.End();
                     if (file != nullptr) file->Release();
                 }),
                 "g_NewStructFromFile");

    // Members on a live object: each either does its work or leaves the
    // object as it was, and the object goes on working.
    IFileStruct* file = g_LoadStructFromMemory(kSectionText);
    ASSERT_NE(file, nullptr);
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     const int merged = file->LoadFromText("[Extra]\nKey=Value\n[Game]\nLevel=8\n");
                     armed.End();
                     const std::string now = SavedText(file);
                     // A reported success must have brought in the new key. A reported failure
                     // makes no demand on the content here, as the object is cleared and loaded
                     // again below.
                     EXPECT_TRUE(merged == 0 || now.find("Key=Value") != std::string::npos);
                     // The same object serves all runs, so it is brought back to the starting
                     // content each time. The reload runs with memory available and so also shows
                     // that a failed merge left the object usable.
                     file->Clear();
                     EXPECT_EQ(file->LoadFromText(kSectionText), 1);
                     EXPECT_EQ(SavedText(file), expected);
                 }),
                 "IFileStruct::LoadFromText");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     HStructSection section = file->AddSection("New");
                     // Each step needs the handle from the one before, so a failure early in the
                     // chain skips the rest and leaves set at 0. Only a complete chain promises
                     // that the value reads back as 42.
                     HStructKey key =
                         section != nullptr ? file->SetKey(section, "k", "v") : nullptr;
                     const int set = key != nullptr ? file->SetKeyInt(key, 42) : 0;
                     armed.End();
                     if (set != 0) {
                         EXPECT_EQ(file->GetInt("New", "k", 0), 42);
                     }
                     // Removes the section whether it was completed, left without its key or not
                     // made at all; in each case the saved text must be back at the starting
                     // content, so a half-made section cannot linger into the next run.
                     file->RemoveSection("New");
                     EXPECT_EQ(SavedText(file), expected);
                 }),
                 "IFileStruct::AddSection, SetKey, SetKeyInt");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     // Both ways of saving share one span. One allocation fails per run, so one of
                     // them may fail while the other succeeds, and their results are judged
                     // separately.
                     const int saved = file->Save("saved.ini");
                     IBuffer* buffer = nullptr;
                     const int buffered = file->SaveToBuffer(&buffer);
                     armed.End();
                     if (saved != 0) {
                         EXPECT_FALSE(ReadRaw("saved.ini").empty());
                     }
                     // The result and the pointer must agree: success comes with a buffer, failure
                     // leaves the pointer null. A disagreement would make a caller use null or
                     // lose a buffer.
                     EXPECT_EQ(buffered != 0, buffer != nullptr);
                     if (buffer != nullptr) buffer->Release();
                 }),
                 "IFileStruct::Save, SaveToBuffer");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     const char* name = nullptr;
                     const char* value = nullptr;
                     HStructKey key = file->FirstKey(file->FindSection("Window"), &name, &value, 1);
                     armed.End();
                     // The key must be found even when the copies of its name or value cannot be
                     // made. A copy may then be null, but one that is present must be right.
                     ASSERT_NE(key, nullptr);
                     if (name != nullptr) {
                         EXPECT_STREQ(name, "Width");
                     }
                     if (value != nullptr) {
                         EXPECT_STREQ(value, "800");
                     }
                 }),
                 "IFileStruct::FirstKey with copies");
    // None of the saves and lookups may have changed the object, however many allocations failed
    // during them.
    EXPECT_EQ(SavedText(file), expected);
    file->Release();
}

TEST_F(AllocationFailureTest, TableLoadersAndMembers) {
    WriteRaw("items.txt", kTableText);
    IFileTable* reference =
        g_LoadTableFromMemory(kTableText, static_cast<int>(std::strlen(kTableText)));
    ASSERT_NE(reference, nullptr);
    // As with the section files, a normal load saved again sets the text that the loaders have to
    // match.
    const std::string expected = SavedText(reference);
    reference->Release();

    WalkLoader(
        "g_LoadTableFromMemory",
        [] { return g_LoadTableFromMemory(kTableText, static_cast<int>(std::strlen(kTableText))); },
        expected);
    WalkLoader(
        "g_LoadTableFromFile", [] { return g_LoadTableFromFile("items.txt", 0); }, expected);

    IFileTable* table =
        g_LoadTableFromMemory(kTableText, static_cast<int>(std::strlen(kTableText)));
    ASSERT_NE(table, nullptr);
    ExpectWalked(
        allocfail::WalkEveryAllocation([&](CFailAt& armed) {
            const int loaded = table->LoadFromMemory("a\tb\n", 4);
            armed.End();
            // One line with a single tab gives two columns. The count is checked just for a
            // successful load, since a failed one may leave the table in another state.
            if (loaded != 0) {
                EXPECT_EQ(table->GetColumnCount(), 2);
            }
            // With memory back, the same table must take the full text, and the saved result must
            // equal the original. Leftovers of the two-column text or of a half-finished load
            // would show up in that comparison.
            EXPECT_EQ(table->LoadFromMemory(kTableText, static_cast<int>(std::strlen(kTableText))),
                      1);
            EXPECT_EQ(SavedText(table), expected);
        }),
        "IFileTable::LoadFromMemory");
    ExpectWalked(
        allocfail::WalkEveryAllocation([&](CFailAt& armed) {
            // The three calls do not depend on each other's success: the table must stay usable
            // for Resize after a failed SetString, and for Save after either has failed.
            const int set = table->SetString(2, 2, "axe", -1);
            const int resized = table->Resize(4, 5);
            const int saved = table->Save("items_saved.txt");
            armed.End();
            if (set != 0) {
                // Row 2 held "sword" in column 2. Once "axe" has replaced it, a search of column 2
                // must answer with row 2.
                EXPECT_EQ(table->FindRow("axe", 2), 2);
            }
            if (resized != 0) {
                // The second argument of Resize is the row count, so a successful resize reports 5
                // instead of the original 4.
                EXPECT_EQ(table->GetRowCount(), 5);
            }
            if (saved != 0) {
                EXPECT_FALSE(ReadRaw("items_saved.txt").empty());
            }
            // Undoes the edit and the resize, so that the next run starts from the same table and
            // meets the same allocations.
            EXPECT_EQ(table->LoadFromMemory(kTableText, static_cast<int>(std::strlen(kTableText))),
                      1);
        }),
        "IFileTable::SetString, Resize, Save");
    table->Release();
}

TEST_F(AllocationFailureTest, WholeFilesCopiesAndSaves) {
    const std::string content = ziptest::TextOf(5000, 'w');
    WriteRaw("source.txt", content);
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     int isEmpty = -1;
                     IBuffer* data = g_LoadDataFromFile("source.txt", nullptr, 4, 4, &isEmpty, 0);
                     const bool failed = armed.End();
                     if (data == nullptr) {
                         // Null is accepted only if an allocation did fail; the run in which
                         // memory never runs out must deliver the data. The return leaves just
                         // this run of the lambda, not the test.
                         EXPECT_TRUE(failed);
                         return;
                     }
                     // The call asks for 4 bytes of room before the content and 4 after it, so the
                     // 5000 bytes begin at offset 4.
                     EXPECT_EQ(
                         std::string(reinterpret_cast<char*>(data->GetData()) + 4, content.size()),
                         content);
                     data->Release();
                 }),
                 "g_LoadDataFromFile");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     const int copied = g_CopyFile("source.txt", "copy.txt");
                     armed.End();
                     // A copy that reports success must be complete. What a failed copy leaves at
                     // the target is not looked at.
                     if (copied != 0) {
                         EXPECT_EQ(ReadRaw("copy.txt"), content);
                     }
                 }),
                 "g_CopyFile");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     const int saved = g_SaveToFile("dir\\saved.txt", "a\nb\n", 4, 0);
                     armed.End();
                     if (saved != 0) {
                         // The file is written in text mode, so each LF becomes CR LF and the 4
                         // bytes passed in are 6 in the file.
                         EXPECT_EQ(ReadRaw("dir/saved.txt"), "a\r\nb\r\n");
                     }
                 }),
                 "g_SaveToFile");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     IFileData* file = g_OpenFile("source.txt", 0);
                     armed.End();
                     if (file != nullptr) {
                         // An opened file must know its full size of 5000 bytes; a failure has to
                         // show as null, not as a file object with a wrong size.
                         EXPECT_EQ(file->GetSize(), static_cast<int>(content.size()));
                         file->Release();
                     }
                 }),
                 "g_OpenFile");
    MakeDir("walk");
    WriteRaw("walk/a.txt", "a");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     int seen = 0;
                     g_AttackDirectoryWorking(
                         "walk",
                         [](int, void*, void* user) {
                             // A lambda converts to a plain function pointer only if it captures
                             // nothing, so the counter travels through the user pointer.
                             ++*static_cast<int*>(user);
                             return 1;
                         },
                         &seen, 0);
                     armed.End();
                     // The directory holds one file. A failed allocation may hide it and leave 0,
                     // but it must not be reported twice.
                     EXPECT_LE(seen, 1);
                 }),
                 "g_AttackDirectoryWorking");
}

TEST_F(AllocationFailureTest, PsFileIniMembers) {
    WriteRaw("settings.ini", kSectionText);
    PSFileIni reference;
    // Loaded before any failure is armed, since the copies in the last walk of this test need a
    // complete source.
    ASSERT_TRUE(reference.Init("settings.ini"));
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     // Constructed inside the armed span, so any memory the constructor needs is
                     // walked as well; the object is destroyed after the span has ended.
                     PSFileIni ini;
                     const bool loaded = ini.Init("settings.ini");
                     armed.End();
                     if (loaded) {
                         EXPECT_EQ(ini.GetInt("Game", "Level", 0), 7);
                     }
                 }),
                 "PSFileIni::Init(path)");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     PSFileIni ini;
                     const bool loaded =
                         ini.Init(reinterpret_cast<const unsigned char*>(kSectionText),
                                  static_cast<unsigned>(std::strlen(kSectionText)));
                     armed.End();
                     if (loaded) {
                         EXPECT_EQ(ini.GetInt("Window", "Width", 0), 800);
                     }
                     // The object whose first Init may have failed is used again: with memory
                     // available, a second Init must succeed on whatever state the first one left.
                     EXPECT_TRUE(ini.Init(reinterpret_cast<const unsigned char*>(kSectionText),
                                          static_cast<unsigned>(std::strlen(kSectionText))));
                 }),
                 "PSFileIni::Init(data)");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     PSFileIni copy(reference);
                     PSFileIni assigned;
                     assigned = reference;
                     void* section = assigned.SetSection("Extra", -1);
                     // SetSection may give null when memory runs out, and SetMember is then
                     // skipped. Save still runs, so it is also tried on an object that an earlier
                     // failure left incomplete.
                     if (section != nullptr) assigned.SetMember(section, "k", -1, 5);
                     const bool saved = assigned.Save("saved.ini");
                     armed.End();
                     if (saved) {
                         EXPECT_FALSE(ReadRaw("saved.ini").empty());
                     }
                     // The copy has the value 7, or it lacks the key and gives the default 0. Any
                     // other number would mean a damaged copy.
                     EXPECT_TRUE(copy.GetInt("Game", "Level", 0) == 7 ||
                                 copy.GetInt("Game", "Level", 0) == 0);
                     // A second assignment, now with memory available, goes over whatever the
                     // first one and the edits left and must still deliver the source's value.
                     assigned = reference;
                     EXPECT_EQ(assigned.GetInt("Game", "Level", 0), 7);
                 }),
                 "PSFileIni copy, assignment, SetSection, SetMember, Save");
}

TEST_F(AllocationFailureTest, PsdsAndPsTableMembers) {
    PSDS reference;
    // Init takes a pointer to non-const bytes, so the const of the literal is cast away. That
    // relies on Init only reading the text, as writing to a string literal is undefined.
    ASSERT_TRUE(reference.Init(reinterpret_cast<unsigned char*>(const_cast<char*>(kPsdsText)),
                               static_cast<unsigned>(std::strlen(kPsdsText))));
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     PSDS document;
                     const bool parsed = document.Init(
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kPsdsText)),
                         static_cast<unsigned>(std::strlen(kPsdsText)));
                     // Runs even when the parse failed, so a lookup by path is also tried on a
                     // document that may hold nothing.
                     const int alias = document.GetInt("$alias", -1);
                     armed.End();
                     if (parsed) {
                         EXPECT_EQ(document.GetInt("level", 0), 7);
                     }
                     // 100 is the result when the path and the reference behind it are both
                     // followed to stats.hp. With a failure in between, the default -1 or a plain
                     // 0 is accepted, but no other number.
                     EXPECT_TRUE(alias == 100 || alias == -1 || alias == 0) << alias;
                     // The document must accept a new member and give it back, even after a failed
                     // parse.
                     document["added"] = 3;
                     EXPECT_EQ(document.GetInt("added", 0), 3);
                 }),
                 "PSDS::Init(data), GetInt(path)");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     PSDS copy(reference);
                     PSDS assigned;
                     assigned["old"] = 1;
                     assigned = reference;
                     // Replaces a copied member and then adds one by number, so failures also fall
                     // on operator[] working in a document that was itself just assigned.
                     assigned["name"] = "villain";
                     assigned[4] = 2.5;
                     armed.End();
                     // The first copy may have been cut short, so assigning over it has to clear
                     // that state. Reading $stats.hp as 100 shows that the nested structure
                     // arrived too.
                     copy = reference;
                     EXPECT_EQ(copy.GetInt("$stats.hp", 0), 100);
                 }),
                 "PSDS copy, assignment, operator[]");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     PSDSItem item;
                     item = "text";
                     // "list" holds a text and a structure of its own, so copying this item means
                     // copying nested content and gives the walk more places to fail.
                     PSDSItem copy(reference["list"]);
                     item = copy;
                     armed.End();
                     // The item may still hold the text, the list or nothing, depending on which
                     // step failed. It must take an integer from any of these states.
                     item = 5;
                     EXPECT_EQ(item.GetInt(0), 5);
                 }),
                 "PSDSItem assignment and copy");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     PSTable table;
                     const bool parsed =
                         table.Init(reinterpret_cast<unsigned char*>(const_cast<char*>(kTableText)),
                                    static_cast<unsigned>(std::strlen(kTableText)));
                     PSDSItem* item = table.GetItem(2, 2);
                     // Row 9, column 9 lies outside the 4 rows of 3 columns, so this call has to
                     // enlarge the table. The item fetched just before is read after it, so the
                     // test also relies on that pointer staying valid when the table grows.
                     table.SetString(9, 9, "far", -1);
                     armed.End();
                     if (parsed && item != nullptr) {
                         EXPECT_STREQ(item->GetString(nullptr, ""), "sword");
                     }
                     // The table is copied in whatever state the failure left it, and the copy
                     // must have the same number of rows. Writing to the original afterwards shows
                     // that it still works.
                     PSTable copy(table);
                     EXPECT_EQ(copy.GetRowNum(), table.GetRowNum());
                     EXPECT_TRUE(table.SetInt(1, 1, 5));
                     EXPECT_EQ(table.GetInt(1, 1, 0), 5);
                 }),
                 "PSTable::Init(data), GetItem, SetString");
}

// The 17th member makes a document index its members; when the index cannot
// get its table, every member the document holds is still found, so setting
// its name again never makes a second one.
TEST_F(AllocationFailureTest, PsdsMembersStayFoundWhenTheirIndexCannotGrow) {
    constexpr int kMembers = 17;
    // The names have at most three characters, which the common standard libraries keep inside the
    // std::string itself. Longer ones would allocate within the armed span, and their bad_alloc
    // would escape from the test instead of reaching the document's own handling.
    auto name = [](int i) { return "k" + std::to_string(i); };
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     PSDS document;
                     for (int i = 0; i < kMembers; ++i) document[name(i).c_str()] = i;
                     armed.End();
                     int found = 0;
                     for (int i = 0; i < kMembers; ++i) {
                         // A member can be absent here because its creation failed, so the total
                         // is compared with the document's own count. If one could not be made,
                         // both are 16; if a member is held but cannot be found by name, found is
                         // the smaller number.
                         found += document.GetType(name(i).c_str()) != DS_NONE ? 1 : 0;
                     }
                     EXPECT_EQ(found, document.GetMemberSize());
                     // Sets all names again with memory available. Members already present must be
                     // found and overwritten and absent ones added, so the count ends at exactly
                     // 17; a member that lookup misses would be added twice and raise it to 18.
                     for (int i = 0; i < kMembers; ++i) document[name(i).c_str()] = i;
                     EXPECT_EQ(document.GetMemberSize(), kMembers);
                     for (int i = 0; i < kMembers; ++i) {
                         EXPECT_EQ(document.GetInt(name(i).c_str(), -1), i) << name(i);
                     }
                 }),
                 "PSDS members past the linear search");
}

// A parsed document of more than a few members gets its index at the first
// lookup; when that index cannot be made, every member is still found, and
// the lookup after memory came back makes it.
TEST_F(AllocationFailureTest, ParsedMembersAreFoundWhenTheirIndexCannotBeMade) {
    constexpr int kMembers = 20;
    auto name = [](int i) { return "k" + std::to_string(i); };
    std::string text;
    for (int i = 0; i < kMembers; ++i) text += name(i) + "=" + std::to_string(i) + " ";
    std::unique_ptr<PSDS> document;
    ExpectWalked(allocfail::WalkEveryAllocation(
                     [&] {
                         // Each run needs a new document, because an index made in one run would
                         // leave the next run's lookups nothing to allocate. This preparing step
                         // has no failure armed and must succeed, so that failures fall on the
                         // lookups alone.
                         document = std::make_unique<PSDS>();
                         ASSERT_TRUE(document->Init(reinterpret_cast<unsigned char*>(&text[0]),
                                                    static_cast<unsigned>(text.size())));
                     },
                     [&](CFailAt& armed) {
                         int found = 0;
                         // Compares the value and not just the presence of a member, so a lookup
                         // that lands on the wrong member is not counted.
                         for (int i = 0; i < kMembers; ++i)
                             found += document->GetInt(name(i).c_str(), -1) == i ? 1 : 0;
                         armed.End();
                         EXPECT_EQ(found, kMembers);
                         (*document)["k3"] = 33;
                         // Still 20: k3 was found and given 33. Had the lookup missed it, a second
                         // k3 would have made 21.
                         EXPECT_EQ(document->GetMemberSize(), kMembers);
                         EXPECT_EQ(document->GetInt("k3", 0), 33);
                     }),
                 "PSDS lookups of a parsed document");
}

// Rows enough that the row records grow several times during the parse.
TEST_F(AllocationFailureTest, APsTableWhoseParseRanOutOfMemoryIsEmptyOrWholeAndDestroys) {
    std::string text;
    for (int row = 1; row <= 40; ++row)
        text += std::to_string(row) + "\tname" + std::to_string(row) + "\n";
    unsigned char* data = reinterpret_cast<unsigned char*>(&text[0]);
    const unsigned size = static_cast<unsigned>(text.size());
    long walked = 0;
    // Each round fails one allocation further on, until n lies beyond the last one Init makes.
    // That round sees no failure, must parse and ends the loop.
    for (long n = 1;; ++n) {
        PSTable* table = new PSTable();
        // Gives the table old content before the parse, so the checks below can tell a table that
        // was emptied from one that kept its former cells.
        table->SetString(1, 1, "before", -1);
        bool parsed = false;
        bool failed = false;
        {
            // The span covers Init alone: creating the table, filling its first cell and all
            // checks happen outside it.
            CFailAt armed(n);
            parsed = table->Init(data, size);
            failed = armed.End();
        }
        if (!failed) {
            EXPECT_TRUE(parsed);
            delete table;
            break;
        }
        ++walked;
        if (parsed) {
            // Init may report success despite a failure if it could do without that memory, but
            // then the table must be whole, down to the last of its 40 rows.
            EXPECT_EQ(table->GetRowNum(), 40) << n;
            EXPECT_STREQ(table->GetString(40, 2, nullptr, ""), "name40") << n;
        } else {
            // A failed parse must leave neither some of the new rows nor the old cell "before" at
            // row 1, column 1.
            EXPECT_EQ(table->GetRowNum(), 0) << n;
            EXPECT_EQ(table->GetItem(1, 1), nullptr) << n;
        }
        // The table must take a new cell in either state, and deleting it afterwards checks that
        // its memory is given back just once.
        EXPECT_TRUE(table->SetString(2, 2, "after", -1)) << n;
        EXPECT_STREQ(table->GetString(2, 2, nullptr, ""), "after") << n;
        delete table;
    }
    ExpectWalked(walked, "PSTable::Init(data)");
}

TEST_F(AllocationFailureTest, XmlReaderMembers) {
    const std::string xml =
        "<root><skill id=\"1\" name=\"fire\" value=\"5\"/><skill id=\"2\" name=\"ice\"/></root>";
    WriteRaw("skills.xml", xml);
    // Load takes a wide path. Widening the root byte by byte gives the right characters as long as
    // the path is ASCII.
    const std::wstring path = std::wstring(m_root.begin(), m_root.end()) + L"/skills.xml";
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     XMLReader reader;
                     const int loaded = reader.Load(path.c_str(), "id", nullptr);
                     // Runs whether or not Load succeeded, so a value is also set on a reader that
                     // may be empty.
                     reader.Set(3, L"extra");
                     armed.End();
                     if (loaded != 0) {
                         EXPECT_STREQ(reader.GetString(L"name", L"1"), L"fire");
                     }
                     // Sets the same name again with memory available. Whether the first Set
                     // stored 3 or failed, the reader must now hold 4, and the copy must carry it
                     // over.
                     reader.Set(4, L"extra");
                     XMLReader copy(reader);
                     EXPECT_EQ(copy.GetInt(L"extra"), 4);
                 }),
                 "XMLReader::Load, Set");
}

// The rest of the file functions, walked together: each allocation fails in
// one of them, and every one gives a result it can give.
TEST_F(AllocationFailureTest, PathsAndTheOtherFileFunctions) {
    WriteRaw("in.txt", "content");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     char full[256];
                     g_GetIOFullPath(full, "a\\b.txt");
                     char out[256];
                     const char* pack = g_GetIOPath(out, "A\\B.txt");
                     g_CreateIOPath("made\\deeper\\file.txt", 1);
                     const int exists = g_IOFileExists("in.txt");
                     IFileData* created = g_CreateFile("created.txt");
                     // Writes a single byte, so the result can only be 0 or 1. Each call copes
                     // with a failure of an earlier one: without a created file there is nothing
                     // to write, but the later functions still run.
                     const int written = created != nullptr ? created->Write("x", 1) : 0;
                     if (created != nullptr) created->Release();
                     IFileData* appended = g_AppendFile("created.txt");
                     if (appended != nullptr) appended->Release();
                     g_DeleteFile("created.txt");
                     g_SetIOPathFile("sub");
                     g_SetIOPathFile("");
                     armed.End();
                     // The path must be complete or empty, never cut short. The array starts out
                     // uninitialized, so this also needs the call to write at least a terminating
                     // zero when it fails.
                     EXPECT_TRUE(full[0] == '\0' || full == m_root + "\\a\\b.txt") << full;
                     if (pack != nullptr) {
                         // The path inside packs is in lower case, so "A\\B.txt" comes back as
                         // "a\\b.txt".
                         EXPECT_STREQ(pack, "a\\b.txt");
                     }
                     // The file is there, but 0 is accepted, since the check itself may have run
                     // out of memory.
                     EXPECT_TRUE(exists == 0 || exists == 1);
                     EXPECT_TRUE(written == 0 || written == 1);
                     char path[256];
                     g_GetIOFilePath(path);
                     // The last armed call set the path back to an empty one. Even if memory ran
                     // out on the way, "sub" must not remain in it.
                     EXPECT_TRUE(std::string(path).empty() || std::string(path) == "\\") << path;
                     // Repeated with memory available, so that the path is reset for the next run;
                     // finding in.txt again confirms that file names resolve against the root.
                     g_SetIOPathFile("");
                     EXPECT_EQ(g_IOFileExists("in.txt"), 1);
                 }),
                 "paths, g_CreateIOPath, g_IOFileExists, g_CreateFile, g_AppendFile, g_DeleteFile");
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     g_SetIORootPath(m_root.c_str());
                     armed.End();
                     char root[256];
                     g_GetIORootPath(root);
                     // The same root is set again, so both outcomes look alike: whether the call
                     // took effect or failed and kept the old root, the answer must be m_root in
                     // full.
                     EXPECT_EQ(std::string(root), m_root);
                 }),
                 "g_SetIORootPath");
}

// With a log receiver, failures also compose their causes: that costs memory
// too, and must not turn into an exception or a leak.
TEST_F(AllocationFailureTest, CausesForALogReceiverWhenMemoryRunsOut) {
    // Static, because the log callback is a plain function pointer and its lambda cannot capture a
    // local variable.
    static int lines = 0;
    g_SetLogCallback([](const char*) { ++lines; });
    PSDS document;
    document["a"] = 1;
    document[2] = "two";
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     const int saved = g_SaveToFile("missing_dir\\x.txt", "x", 1, 0);
                     IBuffer* data =
                         g_LoadDataFromFile("no_such_file.txt", nullptr, 0, 0, nullptr, 0);
                     PSDS parsed;
                     // A name without a value makes the parse fail, which is what produces a cause
                     // to report. The size leaves out the array's terminating zero.
                     unsigned char bad[] = "a=";
                     const bool ok = parsed.Init(bad, sizeof bad - 1);
                     document.ShowDebug();
                     armed.End();
                     // These operations cannot succeed even with memory to spare, so the results
                     // are the same in every run; what varies is whether the cause could be put
                     // together.
                     EXPECT_EQ(saved, 0);
                     EXPECT_EQ(data, nullptr);
                     EXPECT_FALSE(ok);
                 }),
                 "causes and listings for a log receiver");
    // The receiver is process-wide, so it is removed before the next test runs.
    g_SetLogCallback(nullptr);
    // Without a line received, the code that composes causes would not have been exercised at all.
    EXPECT_GT(lines, 0);
}

// Memory that stays short: from the n-th allocation on, every one fails, so
// the failure paths themselves (cleanup, cause lines) run without memory.
TEST_F(AllocationFailureTest, OperationsWhenMemoryStaysShort) {
    WriteRaw("game.ini", kSectionText);
    WriteRaw("skills.xml", "<root><skill id=\"1\" name=\"fire\"/></root>");
    const std::wstring xmlPath = std::wstring(m_root.begin(), m_root.end()) + L"/skills.xml";
    // The lines are thrown away, but having a receiver makes the library compose them, which adds
    // those allocations to the walk.
    g_SetLogCallback([](const char*) {});
    PSDS reference;
    ASSERT_TRUE(reference.Init(reinterpret_cast<unsigned char*>(const_cast<char*>(kPsdsText)),
                               static_cast<unsigned>(std::strlen(kPsdsText))));
    ExpectWalked(
        allocfail::WalkEveryAllocationFailingFrom([&](CFailAt& armed) {
            // All operations share one span. With a small n nearly everything here runs without
            // memory; as n grows, the first ones succeed and the shortage begins further down the
            // list.
            IFileStruct* file = g_LoadStructFromFile("game.ini", 0);
            const int saved = file != nullptr ? file->Save("out.ini") : 0;
            if (file != nullptr) file->Release();
            IFileTable* table =
                g_LoadTableFromMemory(kTableText, static_cast<int>(std::strlen(kTableText)));
            if (table != nullptr) table->Release();
            const int copied = g_CopyFile("game.ini", "copy.ini");
            PSFileIni ini;
            const bool iniLoaded = ini.Init("game.ini");
            // Saves even if Init failed, so writing out an incomplete or empty object is tried as
            // well.
            const bool iniSaved = ini.Save("ini_out.ini");
            PSDS copy(reference);
            copy["extra"] = 1;
            copy.ShowDebug();
            PSTable psTable;
            psTable.Init(reinterpret_cast<unsigned char*>(const_cast<char*>(kTableText)),
                         static_cast<unsigned>(std::strlen(kTableText)));
            XMLReader reader;
            const int xmlLoaded = reader.Load(xmlPath.c_str(), "id", nullptr);
            armed.End();
            // These checks share one form: an operation reports failure, or its result is there. A
            // success with a wrong result is what they are meant to catch.
            EXPECT_TRUE(saved == 0 || ReadRaw("out.ini").find("[Game]") != std::string::npos);
            EXPECT_TRUE(copied == 0 || ReadRaw("copy.ini") == kSectionText);
            EXPECT_TRUE(!iniLoaded || ini.GetInt("Game", "Level", 0) == 7);
            EXPECT_TRUE(!iniSaved || !ReadRaw("ini_out.ini").empty());
            // Either the copy succeeded and level is 7, or it came out empty and at most "extra",
            // added afterwards, is in it. A document with two members but no level would be a
            // partial copy.
            EXPECT_TRUE(copy.GetInt("level", 0) == 7 || copy.GetMemberSize() <= 1);
            EXPECT_TRUE(xmlLoaded == 0 || reader.GetString(L"name", L"1") != nullptr);
            // No rows after a failed parse, or all 4 with the header; a number in between would be
            // a table left half filled.
            EXPECT_TRUE(psTable.GetRowNum() == 0 || psTable.GetRowNum() == 4);
        }),
        "loads, saves, copies and listings with memory short");
    g_SetLogCallback(nullptr);
}

class PackAllocationFailureTest : public packtest::PackTest {};

TEST_F(PackAllocationFailureTest, PackListLoadsAndPackedReads) {
    // Both packs hold an a.txt, and the pack added last wins: with a.zip before b.zip, reading it
    // gives "patched". b.txt is in the first pack alone and must be found in either order.
    MakePack("a.zip", {{"a.txt", ziptest::TextOf(3000, 'a')}, {"b.txt", "bee"}});
    MakePack("b.zip", {{"a.txt", "patched"}});
    ziptest::WriteFile(m_dir / "packs.ini",
                       "[Packs]\nPath=packs\n1=a.zip\n2=b.zip\n[Packs_Load]\n2=1\n");
    ExpectWalked(
        allocfail::WalkEveryAllocation([&](CFailAt& armed) {
            const int added = g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 4);
            armed.End();
            EXPECT_GE(added, 0);
            EXPECT_LE(added, 2);
            // The retry adds just what the first call could not: after 1 it adds 1, after 2 it
            // adds nothing. A pack entered twice or left half loaded would give another number.
            EXPECT_EQ(g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 4), 2 - added);
            // A pack that failed to load is skipped like an unreadable one, so
            // the retry may add the earlier pack last, and it then wins.
            const std::string a = ReadThrough("a.txt", 1);
            // If the first call added 0 or 2 packs, they are in list order and "patched" is the
            // only right answer. If it added b.zip alone, the retry puts a.zip last and its 3000
            // letters win.
            EXPECT_TRUE(a == "patched" || (added == 1 && a == ziptest::TextOf(3000, 'a')));
            EXPECT_EQ(ReadThrough("b.txt", 1), "bee");
            // Empties the list, so that the next run loads both packs from the start.
            g_DeletePackList();
        }),
        "g_LoadPackList");
    // Loaded once with memory available: the next two walks fail allocations while reading from
    // packs, not while loading them.
    ASSERT_EQ(g_LoadPackList("packs.ini", "Packs", g_GetZipPackReader(), 4), 2);
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     const std::string read = ReadThrough("b.txt", 1);
                     IBuffer* data = g_LoadDataFromFile("a.txt", nullptr, 0, 0, nullptr, 1);
                     const int copied = g_CopyFile("b.txt", "out.txt");
                     armed.End();
                     // The two markers stand for a read that gave no content. Any other text would
                     // be wrong bytes passed off as a good read.
                     EXPECT_TRUE(read == "bee" || read == "<none>" || read == "<short>") << read;
                     if (data != nullptr) data->Release();
                     if (copied != 0) {
                         EXPECT_EQ(ziptest::ReadFile(m_dir / "out.txt"), "bee");
                     }
                     // The packs stay loaded from run to run, so a failed read must leave them
                     // able to deliver the same file in full afterwards.
                     EXPECT_EQ(ReadThrough("b.txt", 1), "bee");
                 }),
                 "packed g_OpenFile, g_LoadDataFromFile, g_CopyFile");
    const uint32_t id = packtest::IdOf("\\b.txt");
    ExpectWalked(
        allocfail::WalkEveryAllocation([&](CFailAt& armed) {
            IFileData* byId = g_OpenFileInPackWithId(id);
            IBuffer* data = g_LoadDataFromFileInPackWithId(id, nullptr, 2, 2, nullptr);
            SPackEntry* entry = g_GetFilePack("b.txt");
            char raw[3] = {};
            // The array has room for the 3 bytes and no terminating zero, which is why the text is
            // built with its length below.
            const int read = entry != nullptr ? g_ReadFilePack(entry, raw, 3, 0, 3, 1, 0) : 0;
            const int extracted = byId != nullptr ? byId->ExtractTo("extracted.txt") : 0;
            armed.End();
            if (read != 0) {
                EXPECT_EQ(std::string(raw, 3), "bee");
            }
            if (extracted != 0) {
                EXPECT_EQ(ziptest::ReadFile(m_dir / "extracted.txt"), "bee");
            }
            if (data != nullptr) {
                // Two bytes of room were asked for before the content, so "bee" starts at offset
                // 2.
                EXPECT_EQ(std::string(reinterpret_cast<char*>(data->GetData()) + 2, 3), "bee");
                data->Release();
            }
            if (byId != nullptr) byId->Release();
        }),
        "g_OpenFileInPackWithId, g_LoadDataFromFileInPackWithId, g_GetFilePack, g_ReadFilePack, "
        "ExtractTo");
    // Unloads the packs of the earlier walks, since the next one counts how many it adds to an
    // empty list.
    g_DeletePackList();
    // Parsed before the walk, so that failures fall on loading the packs and not on reading the
    // list.
    IFileStruct* list = g_LoadStructFromMemory("[Packs]\nPath=packs\n1=a.zip\n2=b.zip\n");
    ASSERT_NE(list, nullptr);
    ExpectWalked(allocfail::WalkEveryAllocation([&](CFailAt& armed) {
                     const int added =
                         g_LoadPackListFromHandle(list, "Packs", g_GetZipPackReader(), 4);
                     const char* name = g_GetPackName(1);
                     armed.End();
                     EXPECT_TRUE(added >= 0 && added <= 2);
                     if (name != nullptr) {
                         // The name starts with the folder given as Path, and "packs\\" is 6
                         // characters long. A null name is accepted, as the pack may not have been
                         // loaded.
                         EXPECT_EQ(std::string(name).substr(0, 6), "packs\\");
                     }
                     g_DeletePackList();
                 }),
                 "g_LoadPackListFromHandle, g_GetPackName");
    // g_LoadPackListFromHandle does not take over the list: the same handle serves all runs and is
    // released here by the test.
    list->Release();
}

}  // namespace
