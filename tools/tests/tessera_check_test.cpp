// tessera check: the reader's verdict on each format as compiler-style lines,
// the warnings of the tool's own scan, exit codes and the JSON form.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_run.h"

namespace {

using tool_test::CTempDir;
using tool_test::RunTool;
using tool_test::SRun;

const std::string kTessera = TESSERA_TOOL;

// One file to check and the whole result it must give. The extension in the file name selects the
// reader, so the name is part of the case. Positions count from 1: in the second line of
// quote.cfg, key= fills columns 1 to 4 and the open quote is at 5. For a row that is too short the
// column is just past its end, so the 6 characters of row 3 in rows.txt give column 7.
struct SCheckCase {
    const char* file;
    const char* text;
    const char* expected;  // standard output, exactly
    // 1 as soon as there is an error, 0 when there is nothing to report or only warnings.
    int exitCode;
};

// One table for every format: where the reader stops and what it says, and
// what it accepts that is almost always a mistake.
const SCheckCase kCases[] = {
    {"clean.ini", "[Castle]\nname=Greywater\nguards=12\n", "", 0},
    {"header.ini", "[Castle]\nname=Grey\n[Broken\nx=1\n[Next]\ny=2\n",
     "header.ini:3:1: warning: section header name runs over a line end: the ']' on line 5 "
     "closes it, and the lines between become its name\n",
     0},
    {"open.ini", "[Castle]\nname=Grey\n[Broken\nx=1\n",
     "open.ini:3:1: warning: section header has no ']': the rest of the file is ignored\n", 0},
    {"repeat.ini", "[Castle]\nname=Grey\nguards=12\n  name=Again\n",
     "repeat.ini:4:3: warning: key 'name' repeated in section 'Castle' (first on line 2): this "
     "later value replaces it\n",
     0},
    {"rows.txt", "id\tname\tlevel\n1\thero\t5\n2\tmage\n3\tthief\t7\textra\n",
     "rows.txt:3:7: warning: row 3 has 2 fields, the header row 3: the rest of the row is empty\n"
     "rows.txt:4:10: warning: row 4 has 4 fields, the header row 3: the last is dropped\n",
     0},
    {"quote.cfg", "[Main]\nkey=\"unclosed\n",
     "quote.cfg:2:5: error: double quote is never closed\n", 1},
    {"header.cfg", "[Main]\na=1\n[Bad-name]\n",
     "header.cfg:3:5: error: '-' in a section header (a name is letters, digits and '_', then "
     "']')\n",
     1},
    {"comment.cfg", "a=1\n/* never\nclosed\n",
     "comment.cfg:2:1: error: block comment '/*' is never closed\n", 1},
    {"assign.cfg", "[Main]\n = 1\n", "assign.cfg:2:2: error: '=' without a key before it\n", 1},
    {"keys.cfg", "[Main]\na=1\nb=2\na=3\n",
     "keys.cfg:4:1: warning: key 'a' repeated in section 'Main' (first on line 2): this later "
     "value replaces it\n",
     0},
    {"tuple.psds", "name=hero\ncolor=(1, 2)\n",
     "tuple.psds:2:10: error: [s_CreateObject] make (,,,) not , or )\n", 1},
    {"equals.psds", "level=12\na = 1\n",
     "equals.psds:2:3: error: [PSDS::ParseData] check = error,not key\n", 1},
    {"nested.psds", "stats={hp=100\n  mp=#}\n",
     "nested.psds:2:6: error: [PSDS::ParseData]char 35 error\n", 1},
    {"refs.psds", "stats={hp=100} first=$stats.hp\nlost=$stats.mp\nalso=$nothing\n",
     "refs.psds:2:6: warning: reference $stats.mp resolves to nothing: it reads as 0\n"
     "refs.psds:3:6: warning: reference $nothing resolves to nothing: it reads as 0\n",
     0},
    {"inner.psds", "stats={hp=100 best=$hp worst=$mp}\n",
     "inner.psds:1:30: warning: reference $mp resolves to nothing: it reads as 0\n", 0},
    {"cells.pst", "a\tb\n1\t2\n", "", 0},
    {"settings.xml", "<root>\n  <skill id=\"1\" value=\"3\"/>\n</root>\n", "", 0},
    {"tag.xml", "<root>\n  <skill id=\"1\" value=\"3\">\n</root>\n",
     "tag.xml:3:1: error: Error reading end tag.\n", 1},
    {"empty.xml", "<root>\n</root>\n",
     "empty.xml:1:1: error: the root element <root> holds no item element\n", 1},
    {"bytes.xml", "<root>\n  <skill id=\"\xff\"/>\n</root>\n",
     "bytes.xml:2:14: error: not UTF-8 (the reader takes only well-formed UTF-8)\n", 1},
    {"data.bin", "x", "data.bin: error: no reader for this file name's extension (give --format)\n",
     1},
};

TEST(TesseraCheck, EachFormatReportsWhereTheReaderStopped) {
    for (const SCheckCase& c : kCases) {
        // A new directory for each case, so no file of an earlier case is around.
        CTempDir dir;
        dir.Write(c.file, c.text);
        // The tool runs inside the directory and gets the bare file name, so the expected lines
        // can start with that name and need no temporary path.
        const SRun run = RunTool(kTessera, {"check", c.file}, "", dir.Path());
        EXPECT_EQ(run.out, c.expected) << c.file;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.file << "\n" << run.err;
        // Findings go to standard output even when they are errors, so standard error has to stay
        // empty here.
        EXPECT_EQ(run.err, "") << c.file;
    }
}

TEST(TesseraCheck, StrictFailsOnWarningsAndFormatOverridesTheExtension) {
    CTempDir dir;
    // The only finding is a warning, so the same file passes plainly and fails with --strict.
    dir.Write("repeat.ini", "[A]\nk=1\nk=2\n");
    EXPECT_EQ(RunTool(kTessera, {"check", "repeat.ini"}, "", dir.Path()).exitCode, 0);
    EXPECT_EQ(RunTool(kTessera, {"check", "--strict", "repeat.ini"}, "", dir.Path()).exitCode, 1);
    // The same text read as an INI document: also a repeated key, there in section A.
    const SRun asIni =
        RunTool(kTessera, {"check", "--format", "ini", "repeat.ini"}, "", dir.Path());
    EXPECT_EQ(asIni.out,
              "repeat.ini:3:1: warning: key 'k' repeated in section 'A' (first on line 2): this "
              "later value replaces it\n");
}

TEST(TesseraCheck, MissingFilesAndBadUsage) {
    CTempDir dir;
    // One name for each extension, so every reader's path reports a missing file alike. There is
    // no line or column, as there is no text to point into.
    for (const char* name :
         {"gone.ini", "gone.txt", "gone.cfg", "gone.psds", "gone.pst", "gone.xml", "gone.packs"}) {
        const SRun missing = RunTool(kTessera, {"check", name}, "", dir.Path());
        EXPECT_EQ(missing.out, std::string(name) + ": error: No such file or directory\n");
        EXPECT_EQ(missing.exitCode, 1) << name;
    }
    // A directory does exist under the name, so it gets a message of its own instead of the one
    // for a missing file.
    dir.MakeDirectory("folder.ini");
    EXPECT_EQ(RunTool(kTessera, {"check", "folder.ini"}, "", dir.Path()).out,
              "folder.ini: error: is a directory\n");
    // No command, no file, an unknown format, an unknown command, and --io-path without --root.
    // None of the files named here exists, yet standard output stays empty and the exit code is 2,
    // not 1: the arguments are judged before a file is looked for.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"check"},
                                                 {"check", "--format", "yaml", "a.ini"},
                                                 {"frobnicate"},
                                                 {"check", "--io-path", "data", "a.ini"}}) {
        const SRun run = RunTool(kTessera, args, "", dir.Path());
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
    // Help that was asked for goes to standard output with exit code 0, whereas the usage errors
    // above only point to --help on standard error.
    const SRun help = RunTool(kTessera, {"check", "--help"}, "", dir.Path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Example:"), std::string::npos);
}

TEST(TesseraCheck, JsonHoldsTheSameFindings) {
    CTempDir dir;
    dir.Write("quote.cfg", "[Main]\nkey=\"unclosed\n");
    // The second row has one field under a header of two, which is a warning. Together with the
    // open quote this gives one finding of each severity.
    dir.Write("rows.txt", "a\tb\n1\n");
    const SRun run =
        RunTool(kTessera, {"check", "--json", "quote.cfg", "rows.txt"}, "", dir.Path());
    EXPECT_EQ(run.exitCode, 1);
    const nlohmann::json result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result["files"], 2);
    EXPECT_EQ(result["errors"], 1);
    EXPECT_EQ(result["warnings"], 1);
    // Has to stop the test when it fails: result is const, and indexing a const JSON array past
    // its end is undefined.
    ASSERT_EQ(result["findings"].size(), 2u);
    // Findings follow the order of the files on the command line, so quote.cfg comes first.
    const nlohmann::json& first = result["findings"][0];
    EXPECT_EQ(first["file"], "quote.cfg");
    EXPECT_EQ(first["line"], 2);
    EXPECT_EQ(first["column"], 5);
    EXPECT_EQ(first["severity"], "error");
    EXPECT_EQ(first["message"], "double quote is never closed");
    EXPECT_EQ(result["findings"][1]["severity"], "warning");
    EXPECT_EQ(result["findings"][1]["line"], 2);
}

// Game paths under a root, looked up as a game does: loose files first, then packs.
TEST(TesseraCheck, GamePathsInsidePacksAndPackLists) {
    CTempDir dir;
    dir.Write("src/data/hero.psds", "name=hero\nlevel=(1, 2)\n");
    dir.Write("src/data/item.txt", "id\tname\n1\n");
    // Pack 3 is never created and pack 4 is a text file, so the list holds one usable pack and two
    // kinds of bad ones.
    dir.Write("game/packs.ini", "[Packs]\nPath=packs\n1=data.zip\n3=gone.zip\n4=notes.zip\n");
    dir.Write("game/packs/notes.zip", "not an archive\n");
    dir.MakeDirectory("game/packs");
    // Run from src so that the entries are stored as data/hero.psds and data/item.txt. That is the
    // path the lookup forms from --io-path data and the bare file name.
    ASSERT_EQ(RunTool("/usr/bin/zip", {"-q", "-r", "../game/packs/data.zip", "data"}, "",
                      dir.Path() + "/src")
                  .exitCode,
              0);
    // The sources lie in src, outside the root game, so there is no loose copy to find and both
    // files can only come out of data.zip.
    const SRun run = RunTool(kTessera,
                             {"check", "--root", "game", "--io-path", "data", "--packs",
                              "packs.ini", "hero.psds", "item.txt"},
                             "", dir.Path());
    // The output is compared whole, so it also shows that the two bad packs in the list are not
    // reported when only game files are checked.
    EXPECT_EQ(run.out,
              "hero.psds:2:10: error: [s_CreateObject] make (,,,) not , or )\n"
              "item.txt:2:2: warning: row 2 has 1 field, the header row 2: the rest of the row "
              "is empty\n");
    EXPECT_EQ(run.exitCode, 1) << run.err;

    const SRun list = RunTool(
        kTessera, {"check", "--root", "game", "--format", "packlist", "packs.ini"}, "", dir.Path());
    EXPECT_EQ(list.out,
              "packs.ini:4:1: warning: pack 3 'gone.zip' does not exist (packs/gone.zip)\n"
              "packs.ini:5:1: error: pack 4 'notes.zip' is not a ZIP archive the pack reader can "
              "read\n");
    EXPECT_EQ(list.exitCode, 1) << list.err;
}

}  // namespace
