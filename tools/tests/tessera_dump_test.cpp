// tessera dump: the parsed content of every format as JSON that holds the
// values, and the library's own listing where a format has one.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tool_run.h"

namespace {

using nlohmann::json;
using tool_test::CTempDir;
using tool_test::RunTool;
using tool_test::SRun;

const std::string kTessera = TESSERA_TOOL;

// Writes the text, dumps it and returns the parsed output. Extra options go between the command
// and the file name. A wrong exit code does not stop the helper, but output that is not JSON makes
// parse throw, which fails the test.
json Dump(const CTempDir& dir, const std::string& file, const std::string& text,
          std::vector<std::string> extra = {}) {
    dir.Write(file, text);
    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file);
    const SRun run = RunTool(kTessera, args, "", dir.Path());
    EXPECT_EQ(run.exitCode, 0) << file << "\n" << run.err;
    return json::parse(run.out);
}

TEST(TesseraDump, SectionTableAndIniFiles) {
    CTempDir dir;
    const json sections =
        Dump(dir, "castle.ini", "[Castle]\nname=Greywater\nguards=12\nname=Grey\n");
    EXPECT_EQ(sections["format"], "struct");
    // The later of two equal keys wins, and values stay text: guards is the string 12, not a
    // number.
    EXPECT_EQ(sections["sections"]["Castle"]["name"], "Grey");
    EXPECT_EQ(sections["sections"]["Castle"]["guards"], "12");

    const json table = Dump(dir, "items.txt", "id\tname\n1\tsword\n2\n");
    // The header row counts as a row, and the short last row is filled up with an empty cell.
    EXPECT_EQ(table["rows"], 3);
    EXPECT_EQ(table["columns"], 2);
    EXPECT_EQ(table["cells"], json::parse(R"([["id","name"],["1","sword"],["2",""]])"));

    const json ini = Dump(dir, "client.cfg", "[Net]\nhost=\"game.example\"\nport=7000\n");
    EXPECT_EQ(ini["format"], "ini");
    // The quotes around the value belong to the syntax and are not part of it.
    EXPECT_EQ(ini["sections"]["Net"]["host"], "game.example");
    EXPECT_EQ(ini["sections"]["Net"]["port"], "7000");
}

TEST(TesseraDump, PsdsObjectsElementsTablesAndResolvedReferences) {
    CTempDir dir;
    // Unlike the formats above, PSDS values keep their type: numbers come out as JSON numbers, and
    // 0x1F as 31. References are dumped as what they resolve to, so first is 100, and lost, whose
    // target does not exist, is 0.
    const json document =
        Dump(dir, "hero.psds",
             "name=hero level=12 speed=1.5 flags=0x1F\n"
             "stats={hp=100 mp=-20 tags={fast brave}} first=$stats.hp lost=$stats.zz\n"
             "grid=@table{\na\tb\n1\t2\n}\n[5]=extra positional\n");
    EXPECT_EQ(document["format"], "psds");
    const json& members = document["members"];
    EXPECT_EQ(members["name"], "hero");
    EXPECT_EQ(members["level"], 12);
    EXPECT_EQ(members["speed"], 1.5);
    EXPECT_EQ(members["flags"], 31u);
    EXPECT_EQ(members["stats"]["members"]["hp"], 100);
    EXPECT_EQ(members["stats"]["members"]["mp"], -20);
    // Values without a name are numbered from 1, and the numbers become string keys because
    // elements is a JSON object.
    EXPECT_EQ(members["stats"]["members"]["tags"]["elements"]["1"], "fast");
    EXPECT_EQ(members["stats"]["members"]["tags"]["elements"]["2"], "brave");
    EXPECT_EQ(members["first"], 100);
    EXPECT_EQ(members["lost"], 0);
    EXPECT_EQ(members["grid"]["table"]["cells"], json::parse(R"([["a","b"],["1","2"]])"));
    EXPECT_EQ(document["elements"]["5"], "extra");
    // When this value is read the document holds one element, the one at index 5. The next number
    // is therefore 1 + 1 = 2 and not 6.
    EXPECT_EQ(document["elements"]["2"], "positional");  // element count + 1
    EXPECT_FALSE(document.contains("incomplete"));

    // A line that starts with a tab has an empty first cell, which must not be dropped or c would
    // move to column a.
    const json table = Dump(dir, "cells.pst", "a\tb\n\tc\n");
    EXPECT_EQ(table["format"], "pstable");
    EXPECT_EQ(table["cells"], json::parse(R"([["a","b"],["","c"]])"));
}

TEST(TesseraDump, XmlEntriesAndPackLists) {
    CTempDir dir;
    const json xml =
        Dump(dir, "skills.xml",
             "<root>\n  <skill id=\"7\" value=\"3\" name=\"F\xc3\xa9nix\"/>\n</root>\n");
    // One element gives three entries: its value under the plain id, and its name and id under
    // keys that put the attribute name before the id.
    EXPECT_EQ(xml["entries"]["7"], "3");
    EXPECT_EQ(xml["entries"]["name 7"], "F\xc3\xa9nix");
    EXPECT_EQ(xml["entries"]["id 7"], "7");

    const json list = Dump(dir, "packs.packs",
                           "[Packs]\nPath=packs\n2=patch.zip\n1=data.zip\n[Packs_Load]\n2=1\n");
    EXPECT_EQ(list["path"], "packs");
    ASSERT_EQ(list["packs"].size(), 2u);
    // Packs are listed by number, not by their place in the file, where 2 comes before 1.
    EXPECT_EQ(list["packs"][0]["name"], "data.zip");
    EXPECT_EQ(list["packs"][1]["path"], "packs\\patch.zip");
    // The 2=1 under [Packs_Load] is what marks pack 2 as held in memory.
    EXPECT_EQ(list["packs"][1]["inMemory"], true);
}

TEST(TesseraDump, ListingIsTheLibrarysOwnAndRefusalsAreErrors) {
    CTempDir dir;
    dir.Write("hero.psds", "name=hero [2]=7\n");
    const SRun listing = RunTool(kTessera, {"dump", "--listing", "hero.psds"}, "", dir.Path());
    // The numbered element is listed before the named member although it comes second in the file.
    EXPECT_EQ(listing.out, "[2]=7(INT)\n[name]=hero(4)(String)\n");
    EXPECT_EQ(listing.exitCode, 0);

    dir.Write("castle.ini", "[A]\n");
    // Asking for a listing of a format that has none counts as wrong usage, hence 2. A file the
    // reader refuses, as below, gives 1.
    const SRun noListing = RunTool(kTessera, {"dump", "--listing", "castle.ini"}, "", dir.Path());
    EXPECT_EQ(noListing.exitCode, 2);
    EXPECT_NE(noListing.err.find("no ShowDebug listing"), std::string::npos);

    dir.Write("broken.psds", "a = 1\n");
    const SRun refused = RunTool(kTessera, {"dump", "broken.psds"}, "", dir.Path());
    EXPECT_EQ(refused.exitCode, 1);
    // For dump the error goes to standard error, whereas check prints its findings to standard
    // output.
    EXPECT_NE(refused.err.find("broken.psds: error:"), std::string::npos) << refused.err;
}

}  // namespace
