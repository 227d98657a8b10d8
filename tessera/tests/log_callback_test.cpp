// The log receiver: the lines the library prints reach it whole and leave
// standard output alone, the causes of failures reach only it, and without one
// standard output reads as it always did.

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include <tessera/tessera.h>

#include "tests/pack_test_fixture.h"

namespace {

using namespace packtest;

// The same library calls run once without a log receiver and once with Receive installed, and the
// two results are compared. Standard output is captured by gtest, while Receive collects its lines
// in g_lines under g_linesLock. TakeLines hands them over and empties the list, so each check sees
// only what arrived since the last one. LogCallbackTest drains leftovers before a test and removes
// the receiver after it, since the callback is global to the process.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

void Receive(const char* line) {
    std::lock_guard<std::mutex> lock(g_linesLock);
    // Stores a copy of the text, so the collected lines do not depend on the caller's pointer
    // after the return.
    g_lines.emplace_back(line);
}

std::vector<std::string> TakeLines() {
    std::lock_guard<std::mutex> lock(g_linesLock);
    std::vector<std::string> lines;
    lines.swap(g_lines);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += "  [" + line + "]\n";
    return all;
}

// True when one single line contains all the parts, in any order; parts spread over different
// lines do not count. Splitting an expected message into parts lets a row skip text in the middle
// that it does not want to fix, such as what stands between "entry " and ": fails to decode".
bool AnyLineHas(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// What the library has always printed: a parser message, a listing split over
// several prints, a leak report.
void PrintTheUsualLines() {
    static const char kBroken[] = "a=\"unterminated";
    PSDS broken;
    // The length leaves out the terminating null, so the parser is given exactly 15 bytes and
    // meets the end of the input inside the open quote.
    broken.Init(reinterpret_cast<unsigned char*>(const_cast<char*>(kBroken)), sizeof kBroken - 1);
    static const char kListed[] = "a=5 b={c=\"x\"}";
    PSDS listed;
    listed.Init(reinterpret_cast<unsigned char*>(const_cast<char*>(kListed)), sizeof kListed - 1);
    listed.GetItemInfo("b")->GetObjectW()->ShowDebug();
    listed.GetItemInfo("a")->ShowDebug();
    IFileStruct* leaked = g_NewStructFromFile();  // unreleased at the report, which counts it
    g_ClearIO();
    leaked->Release();  // the report emptied it; this frees it
}

class LogCallbackTest : public PackTest {
protected:
    void SetUp() override {
        PackTest::SetUp();
        TakeLines();
    }
    void TearDown() override {
        // Removed before the base class tears down, so whatever that prints no longer reaches
        // Receive and the next test starts without a receiver.
        g_SetLogCallback(nullptr);
        PackTest::TearDown();
    }
};

TEST_F(LogCallbackTest, PrintedLinesGoToTheReceiverWholeOrToStandardOutputAsBefore) {
    testing::internal::CaptureStdout();
    PrintTheUsualLines();
    const std::string printed = testing::internal::GetCapturedStdout();
    // The parser message ends without a newline, so on standard output the listing's
    // "[c]=x(1)(String)" follows it directly.
    EXPECT_EQ("[s_CreateObject] find \" not found[c]=x(1)(String)\n5(INT)\nLeak 1 Ini file\n",
              printed);
    EXPECT_TRUE(TakeLines().empty());

    g_SetLogCallback(&Receive);
    testing::internal::CaptureStdout();
    PrintTheUsualLines();
    EXPECT_EQ("", testing::internal::GetCapturedStdout())
        << "nothing on standard output while a receiver is set";
    // The same output as four entries: the unterminated parser message stands alone, the pieces of
    // the listing are joined into one line, and the newlines are gone.
    EXPECT_EQ((std::vector<std::string>{"[s_CreateObject] find \" not found", "[c]=x(1)(String)",
                                        "5(INT)", "Leak 1 Ini file"}),
              TakeLines());
}

TEST_F(LogCallbackTest, CausesOfFailuresReachOnlyTheReceiver) {
    MakePack("good.zip", {{"a.txt", "a"}});
    ziptest::WriteFile(m_dir / "packs/text.zip", "this is no archive");
    ziptest::SMember corrupt;
    corrupt.name = "corrupt.txt";
    // The entry declares 64 stored bytes and 100 decoded ones, the numbers expected in the log row
    // below. Only the entry's data is bad, so the pack itself still loads and the failure appears
    // when the entry is read.
    corrupt.stored = ziptest::NoiseOf(64, 7);
    corrupt.method = 8;  // deflate, but the bytes are noise
    corrupt.size = 100;
    ziptest::WriteFile(m_dir / "packs/corrupt.zip", ziptest::BuildZip({corrupt}));
    const std::string list =
        "[Packs]\nPath=packs\n1=good.zip\n2=missing.zip\n3=text.zip\n4=corrupt.zip\n5=GOOD.zip\n";

    // Without a receiver the same failures print nothing.
    testing::internal::CaptureStdout();
    // Two of the five are added, good.zip and corrupt.zip. missing.zip does not exist, text.zip is
    // no archive, and GOOD.zip is good.zip again in another letter case.
    EXPECT_EQ(2, LoadList(list));
    EXPECT_EQ("<short>", ReadThrough("corrupt.txt"));
    // a.txt holds 1 byte, and 1 + 2147483647 no longer fits in an int, so the load must be
    // refused.
    EXPECT_EQ(nullptr, g_LoadDataFromFile("a.txt", nullptr, INT_MAX, 0, nullptr, 0));
    EXPECT_EQ(0, g_SaveToFile("no_such_dir\\out.txt", "x", 1, 1));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Drops the packs of the first pass, so the second one starts from the same state and expects
    // the same count of 2.
    g_DeletePackList();

    g_SetLogCallback(&Receive);
    testing::internal::CaptureStdout();
    EXPECT_EQ(2, LoadList(list));
    EXPECT_EQ("<short>", ReadThrough("corrupt.txt"));
    EXPECT_EQ(nullptr, g_LoadDataFromFile("a.txt", nullptr, INT_MAX, 0, nullptr, 0));
    EXPECT_EQ(0, g_SaveToFile("no_such_dir\\out.txt", "x", 1, 1));
    EXPECT_EQ(0, g_SaveToFile("empty.txt", "", 0, 1));
    // On Linux /dev/full can be opened but fails writes with "No space left on device", which
    // reaches the write failure without filling a disk. The root is put back right after, so later
    // relative paths resolve in the temporary directory again.
    g_SetIORootPath("/dev");  // a device that refuses every byte written to it
    EXPECT_EQ(0, g_SaveToFile("full", "x", 1, 1));
    g_SetIORootPath(m_dir.Path().c_str());
    PSFileIni ini;
    ini.SetMember(ini.SetSection("s", -1), "k", -1, "v", -1);
    EXPECT_FALSE(ini.Save("no_such_dir\\out.ini"));
    XMLReader settings;
    settings.Set(L"3", L"level fireball");
    const std::string xmlPath = m_dir.Path() + "/no_such_dir/out.xml";
    // The XML writer is given a full system path, not one below the IO root. Widening it char by
    // char is right for ASCII paths.
    EXPECT_EQ(0, settings.Save(std::wstring(xmlPath.begin(), xmlPath.end()).c_str(), "id"));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // Taken once after all the failures, so the rows below search one pool of lines.
    const std::vector<std::string> lines = TakeLines();
    const struct {
        const char* name;
        std::vector<std::string> parts;
    } rows[] = {
        {"a pack that cannot be opened",
         {"pack packs\\missing.zip: not added: cannot be opened: No such file"}},
        {"a file the reader refuses",
         {"pack packs\\text.zip: not added: the pack reader does not accept it"}},
        {"the same pack twice", {"pack packs\\GOOD.zip: not added: the list holds it already"}},
        {"an entry that fails to decode",
         {"pack packs\\corrupt.zip: entry ",
          ": fails to decode (method 8, 64 stored bytes, 100 decoded)"}},
        {"a file too large to load",
         {"load a.txt: too large to load: 1 bytes with 2147483647 bytes of head room"}},
        {"a save that cannot create its file",
         {"save no_such_dir\\out.txt failed: ", "cannot be created: No such file"}},
        {"a save of nothing",
         {"save empty.txt failed: nothing to write; ", "empty.txt is left empty"}},
        {"a save whose write fails",
         {"save full failed: writing /dev\\full: No space left on device"}},
        {"an INI save that cannot create its file",
         {"save no_such_dir\\out.ini failed: the file cannot be created: No such file"}},
        {"an XML save that cannot create its file",
         {"no_such_dir/out.xml failed: the file cannot be created: No such file"}},
    };
    // Each row needs one matching line somewhere; order and additional lines are not checked. The
    // system error texts are matched only by their beginning, as in "No such file".
    for (const auto& row : rows)
        EXPECT_TRUE(AnyLineHas(lines, row.parts)) << row.name << "\n" << Joined(lines);
}

}  // namespace
