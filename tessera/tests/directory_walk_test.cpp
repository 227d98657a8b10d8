/*
 * Builds a small tree of directories and files and checks what g_AttackDirectoryWorking reports
 * about it: which entries, in what spelling, in what order and with what metadata. A callback
 * appends each report to an SWalkLog passed through the user pointer; Texts then reduces the log
 * to a set for content checks, and IndexOf gives positions for order checks. SetUp must have made
 * the tree and saved the working directory before a test walks, since some tests compare that
 * directory again afterwards.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tessera/io.h>

#include "temp_root.h"

namespace {

// Owns a copy of the text, so a report stays valid after the callback has returned.
struct SReport {
    int kind;
    std::string text;
};

// CollectRecords fills both vectors in step, so records[i] belongs to reports[i]; Collect leaves
// records empty.
struct SWalkLog {
    std::vector<SReport> reports;
    std::vector<SFindRecord> records;
    std::string stopAt;  // the callback answers 0 for this text
};

// Here item is the text itself, so this callback fits only walks without IO_WALK_FIND_RECORD. The
// report is stored before the comparison, so the entry that stops a listing is in the log too.
int Collect(int kind, void* item, void* user) {
    SWalkLog* log = static_cast<SWalkLog*>(user);
    log->reports.push_back({kind, static_cast<const char*>(item)});
    return log->reports.back().text == log->stopAt ? 0 : 1;
}

// With IO_WALK_FIND_RECORD item points to a text and record pair instead of a plain string. The
// record is copied by value, and stopAt is not consulted.
int CollectRecords(int kind, void* item, void* user) {
    SWalkLog* log = static_cast<SWalkLog*>(user);
    const SDirectoryWalkItem* pair = static_cast<const SDirectoryWalkItem*>(item);
    log->reports.push_back({kind, pair->text});
    log->records.push_back(*pair->record);
    return 1;
}

// A set hides order and duplicates, which suits listings whose order the file system decides; a
// caller that cares about repeats must also compare reports.size().
std::set<std::string> Texts(const SWalkLog& log, int kind) {
    std::set<std::string> texts;
    for (const SReport& report : log.reports) {
        if (report.kind == kind) texts.insert(report.text);
    }
    return texts;
}

// Gives the first match, or reports.size(), one past the last index, when the text is absent.
size_t IndexOf(const SWalkLog& log, const std::string& text) {
    for (size_t i = 0; i < log.reports.size(); ++i) {
        if (log.reports[i].text == text) return i;
    }
    return log.reports.size();
}

// root/Data/{A.txt, c.txt, Sub/{b.TXT}}
class DirectoryWalkTest : public TempRootTest {
protected:
    void SetUp() override {
        TempRootTest::SetUp();
        MakeDir("Data");
        MakeDir("Data/Sub");
        // Mixed case in the names lets the tests tell lowered paths from kept ones, and the 5
        // bytes of A.txt are the size checked through the find record.
        WriteRaw("Data/A.txt", "12345");
        WriteRaw("Data/c.txt", "");
        WriteRaw("Data/Sub/b.TXT", "xy");
        char current[4096];
        ASSERT_NE(getcwd(current, sizeof(current)), nullptr);
        m_before = current;
    }

    SWalkLog Walk(const char* directory, unsigned int flags) {
        SWalkLog log;
        g_AttackDirectoryWorking(directory, Collect, &log, flags);
        return log;
    }

    std::string m_before;
};

using Set = std::set<std::string>;

TEST_F(DirectoryWalkTest, FlagsSelectWhatIsReportedAndHow) {
    const struct {
        const char* name;
        unsigned int flags;
        Set files;
        Set dirs;
    } rows[] = {
        {"default", 0, {"\\data\\a.txt", "\\data\\c.txt", "\\data\\sub\\b.txt"}, {}},
        {"no descend", IO_WALK_NO_DESCEND, {"\\data\\a.txt", "\\data\\c.txt"}, {}},
        {"dirs",
         IO_WALK_REPORT_DIRS,
         {"\\data\\a.txt", "\\data\\c.txt", "\\data\\sub\\b.txt"},
         {"\\data\\sub"}},
        {"dirs, no descend",
         IO_WALK_REPORT_DIRS | IO_WALK_NO_DESCEND,
         {"\\data\\a.txt", "\\data\\c.txt"},
         {"\\data\\sub"}},
        {"bare file names",
         IO_WALK_FILE_BARE_NAME | IO_WALK_REPORT_DIRS,
         {"a.txt", "c.txt", "b.txt"},
         {"\\data\\sub"}},
        {"bare dir names",
         IO_WALK_DIR_BARE_NAME | IO_WALK_REPORT_DIRS,
         {"\\data\\a.txt", "\\data\\c.txt", "\\data\\sub\\b.txt"},
         {"sub"}},
        {"keep case",
         IO_WALK_KEEP_CASE | IO_WALK_REPORT_DIRS,
         {"\\Data\\A.txt", "\\Data\\c.txt", "\\Data\\Sub\\b.TXT"},
         {"\\Data\\Sub"}},
        {"dirs after",
         IO_WALK_REPORT_DIRS | IO_WALK_DIRS_AFTER,
         {"\\data\\a.txt", "\\data\\c.txt", "\\data\\sub\\b.txt"},
         {"\\data\\sub"}},
        {"full path",
         IO_WALK_FULL_PATH | IO_WALK_KEEP_CASE,
         {m_root + "/Data\\A.txt", m_root + "/Data\\c.txt", m_root + "/Data/Sub\\b.TXT"},
         {}},
    };
    // No row expects Data itself: the directory a walk starts from is not reported, only what lies
    // in it.
    for (const auto& row : rows) {
        const SWalkLog log = Walk("Data", row.flags);
        EXPECT_EQ(Texts(log, IO_WALK_KIND_FILE), row.files) << row.name;
        EXPECT_EQ(Texts(log, IO_WALK_KIND_DIR), row.dirs) << row.name;
        // Catches an entry reported twice, which the sets would swallow: "dirs" must give 3 files
        // + 1 directory = 4 reports.
        EXPECT_EQ(log.reports.size(), row.files.size() + row.dirs.size()) << row.name;
        char current[4096];
        ASSERT_NE(getcwd(current, sizeof(current)), nullptr);
        EXPECT_EQ(std::string(current), m_before) << row.name;  // put back
    }
}

TEST_F(DirectoryWalkTest, DirectoryComesBeforeOrAfterItsContents) {
    const SWalkLog before = Walk("Data", IO_WALK_REPORT_DIRS);
    EXPECT_LT(IndexOf(before, "\\data\\sub"), IndexOf(before, "\\data\\sub\\b.txt"));
    const SWalkLog after = Walk("Data", IO_WALK_REPORT_DIRS | IO_WALK_DIRS_AFTER);
    EXPECT_GT(IndexOf(after, "\\data\\sub"), IndexOf(after, "\\data\\sub\\b.txt"));
    // Depth first: the subdirectory's file comes right next to its directory.
    EXPECT_EQ(IndexOf(before, "\\data\\sub") + 1, IndexOf(before, "\\data\\sub\\b.txt"));
}

TEST_F(DirectoryWalkTest, ZeroFromTheCallbackEndsOnlyThatDirectory) {
    WriteRaw("Data/Sub/d.txt", "");
    WriteRaw("Data/Sub/e.txt", "");
    // Stop at whichever file of Sub comes first; Data's own files still come.
    SWalkLog probe = Walk("Data\\Sub", 0);
    // The probe walk learns the listing order, which cannot be known beforehand. All three files
    // of Sub must be there, or stopping after the first would prove nothing.
    ASSERT_EQ(probe.reports.size(), 3u);
    SWalkLog log;
    // Works because both walks spell a file relative to the root, whether they start at Data or at
    // Data\Sub.
    log.stopAt = probe.reports[0].text;
    g_AttackDirectoryWorking("Data", Collect, &log, 0);
    const Set files = Texts(log, IO_WALK_KIND_FILE);
    EXPECT_EQ(files.count("\\data\\a.txt"), 1u);
    EXPECT_EQ(files.count("\\data\\c.txt"), 1u);
    // 2 files of Data + 1 of Sub: the stopping file counts, the other two are cut off.
    EXPECT_EQ(files.size(), 3u) << "one file of Sub, then its listing ends";
}

TEST_F(DirectoryWalkTest, FindRecordCarriesAttributesSizeNameAndTimes) {
    SWalkLog log;
    g_AttackDirectoryWorking("Data", CollectRecords, &log,
                             IO_WALK_FIND_RECORD | IO_WALK_REPORT_DIRS);
    // Three files and Sub; Data has no record of its own.
    ASSERT_EQ(log.reports.size(), 4u);
    // Now, in 100-ns units since 1601-01-01.
    const uint64_t now =
        (static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()) +
         11644473600ull) *
        10000000ull;
    // The record holds the bare name in its case on disk, "Sub", although the reported text is
    // lowered without IO_WALK_KEEP_CASE.
    for (size_t i = 0; i < log.reports.size(); ++i) {
        const SFindRecord& record = log.records[i];
        const std::string name = record.name;
        if (name == "Sub") {
            EXPECT_EQ(record.attributes, IO_ATTR_DIRECTORY);
            EXPECT_EQ(log.reports[i].kind, IO_WALK_KIND_DIR);
        } else {
            EXPECT_EQ(record.attributes, IO_ATTR_FILE) << name;
            EXPECT_EQ(log.reports[i].kind, IO_WALK_KIND_FILE) << name;
        }
        if (name == "A.txt") {
            EXPECT_EQ(record.size, 5u);
        }
        // Allows a minute ahead of now and an hour behind, scaled to 100-ns units, to absorb
        // coarse clocks and slow runs.
        EXPECT_LE(record.writeTime, now + 10000000ull * 60) << name;
        EXPECT_GE(record.writeTime, now - 10000000ull * 3600) << name;
        EXPECT_GT(record.accessTime, 0u) << name;
        EXPECT_GT(record.creationTime, 0u) << name;
    }
}

TEST_F(DirectoryWalkTest, PathsOutsideTheRootAreReportedInFull) {
    // The root spelled differently still gives root-relative paths.
    g_SetIORootPath((m_root + "/Data/..//./").c_str());
    // The odd spelling comes down to m_root itself, so the paths must equal those of the plain
    // root.
    EXPECT_EQ(Texts(Walk("Data", IO_WALK_NO_DESCEND), IO_WALK_KIND_FILE),
              (Set{"\\data\\a.txt", "\\data\\c.txt"}));
    // A directory beside the root is not under it: nothing is cut off.
    g_SetIORootPath((m_root + "/Data/Sub").c_str());
    // Without IO_WALK_KEEP_CASE the whole path is lowered, the root part included, so the expected
    // text needs the same treatment.
    std::string lowered = m_root;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    // From Data/Sub two steps up lead to m_root, then down into Data, which is an ancestor of the
    // root rather than below it.
    EXPECT_EQ(Texts(Walk("\\..\\..\\Data", IO_WALK_NO_DESCEND), IO_WALK_KIND_FILE),
              (Set{lowered + "/data\\a.txt", lowered + "/data\\c.txt"}));
    // A root that is a prefix of the name but not a directory above it.
    MakeDir("Da");
    // As text ".../Da" begins ".../Data", so a comparison that ignored the directory boundary
    // would cut the path in the middle of a name.
    g_SetIORootPath((m_root + "/Da").c_str());
    EXPECT_EQ(Texts(Walk("\\..\\Data", IO_WALK_NO_DESCEND), IO_WALK_KIND_FILE),
              (Set{lowered + "/data\\a.txt", lowered + "/data\\c.txt"}));
}

TEST_F(DirectoryWalkTest, LinkBackToAnAncestorIsNotWalkedForever) {
    // Sub/up leads back to Data, making a cycle: Data, Sub, up, Sub and so on.
    ASSERT_EQ(symlink("..", OsPath("Data/Sub/up").c_str()), 0);
    const SWalkLog log = Walk("Data", 0);
    EXPECT_EQ(Texts(log, IO_WALK_KIND_FILE).count("\\data\\sub\\b.txt"), 1u);
    // The bound leaves room for the three files to be seen twice, 3 + 3 = 6, but not for further
    // rounds.
    EXPECT_LE(log.reports.size(), 6u);
}

TEST_F(DirectoryWalkTest, MissingDirectoryOrCallbackReportsNothing) {
    EXPECT_TRUE(Walk("Nowhere", 0).reports.empty());
    EXPECT_TRUE(Walk(nullptr, 0).reports.empty());
    // With no callback the walk has nobody to report to; it must return without a call and leave
    // the working directory as it was.
    g_AttackDirectoryWorking("Data", nullptr, nullptr, 0);
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof(current)), nullptr);
    EXPECT_EQ(std::string(current), m_before);
}

}  // namespace
