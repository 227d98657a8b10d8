// tessera: checks, shows and unpacks the game's data files, read by the
// library's own readers through the same lookups a game makes.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "checks.h"
#include "dumps.h"
#include "findings.h"
#include "formats.h"
#include "game_setup.h"
#include "pack_commands.h"
#include "progress_bar.h"

namespace {

// Kept apart from 1, which stands for problems found or a run that failed.
constexpr int kExitUsage = 2;

// Built from AllFormats, so a new format shows up in the help without an edit here; one line reads
// "struct (.ini .sec)".
std::string FormatHelp() {
    std::string help = "The format, else by extension:";
    for (const SFormatInfo& info : AllFormats()) {
        help += std::string("\n  ") + info.name + " (" + info.extensions + ")";
    }
    return help;
}

// The options that set the library up as a game would.
void AddGameOptions(CLI::App* command, CGameSetup::SOptions& game, bool withPacks = true) {
    // The handle is kept so that --io-path can depend on it: giving --io-path without --root is a
    // usage error.
    CLI::Option* root =
        command->add_option("--root", game.root, "Game root: names are game paths under it");
    command->add_option("--io-path", game.ioPath, "IO path under the root (such as data)")
        ->needs(root);
    if (!withPacks) return;
    command->add_option("--packs", game.packs,
                        "Pack list (a game path under the root, or the current directory)");
    // Shows in the help the value the section has at this moment, so game must still hold its
    // defaults when the options are added.
    command->add_option("--section", game.section, "Section of the pack list")
        ->capture_default_str();
}

void AddFormatOption(CLI::App* command, std::string& format) {
    std::vector<std::string> names;
    for (const SFormatInfo& info : AllFormats()) names.push_back(info.name);
    // A name outside the table is turned away while parsing, before any file is opened.
    command->add_option("--format", format, FormatHelp())->check(CLI::IsMember(names));
}

// Checks the files in the order given and prints after the last one, since the JSON form has to be
// a single document.
int RunCheck(const CGameSetup& setup, const std::vector<std::string>& files,
             const SCheckOptions& options, bool strict, bool json) {
    CFindings findings;
    {
        // The bar lives in a block of its own, so it is gone before the findings are printed.
        CProgressBar progress(files.size(), "checking");
        for (const std::string& file : files) {
            CheckFile(setup, file, options, findings);
            progress.Step();
        }
    }
    if (json) {
        // The replace handler puts a substitute character for bytes that are not UTF-8, which a
        // file name or message can contain; the default handler would throw.
        std::cout << findings.ToJson(static_cast<int>(files.size()))
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                  << '\n';
    } else {
        findings.PrintLines(std::cout);
    }
    // Two warnings and no error give 0, or 1 under strict.
    return findings.Errors() > 0 || (strict && findings.Warnings() > 0) ? 1 : 0;
}

// Declares the commands, parses the command line, sets the library up and hands over to the
// command that was named. The order is fixed: the variables hold the user's values only after
// parse, and Apply has to come before any command because it changes the library's global state
// and the current directory.
int Main(int argc, char** argv) {
    CLI::App app{
        "Checks, shows and unpacks the game's data files with the libraries' own readers."};
    app.name("tessera");
    // Exactly one command per run, which is what lets the commands below bind their options to the
    // same variables.
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  tessera check data/*.ini data/*.psds\n"
        "  tessera check --root /opt/game --io-path data --packs packs.ini item.txt\n"
        "  tessera pack ls packs/data.zip\n"
        "Run 'tessera COMMAND --help' for a command's options.\n");

    CGameSetup::SOptions game;
    std::string format;
    SCheckOptions checkOptions;
    std::vector<std::string> files;
    bool strict = false;
    bool json = false;
    bool listing = false;
    std::string pack;
    std::string allDirectory;
    std::string outputDirectory = ".";

    CLI::App* check =
        app.add_subcommand("check", "Read files with the library's readers; report problems");
    check->footer(
        "Prints one line per problem, FILE:LINE:COLUMN: error|warning: MESSAGE.\n"
        "Exit 0 clean, 1 on errors (or warnings with --strict), 2 on bad usage.\n"
        "Example:\n  tessera check --strict --root /opt/game --io-path data item.txt hero.psds\n");
    AddFormatOption(check, format);
    AddGameOptions(check, game);
    check->add_option("--id-attribute", checkOptions.idAttribute, "XML item id attribute")
        ->capture_default_str();
    check->add_flag("--strict", strict, "Warnings fail the check too");
    check->add_flag("--json", json, "Print the findings as one JSON document");
    check->add_option("FILE", files, "Files (game paths with --root)")->required();

    CLI::App* dump = app.add_subcommand("dump", "Print a file's parsed content");
    dump->footer("Example:\n  tessera dump hero.psds\n  tessera dump --listing hero.psds\n");
    AddFormatOption(dump, format);
    AddGameOptions(dump, game);
    dump->add_option("--id-attribute", checkOptions.idAttribute, "XML item id attribute")
        ->capture_default_str();
    // Names the default. The flag's value is not handed to DumpFile; it counts here only because
    // --listing excludes it.
    CLI::Option* dumpJson = dump->add_flag("--json", json, "As JSON (the default)");
    dump->add_flag("--listing", listing, "The library's ShowDebug listing (psds, pstable)")
        ->excludes(dumpJson);
    // A single string rather than the shared list, so a second file name is a usage error.
    std::string dumpFile;
    dump->add_option("FILE", dumpFile, "The file (a game path with --root)")->required();

    CLI::App* packCommand = app.add_subcommand("pack", "Look inside ZIP packs");
    packCommand->require_subcommand(1);
    packCommand->footer(
        "Examples:\n  tessera pack ls packs/data.zip\n  tessera pack test --root /opt/game --packs "
        "packs.ini\n");
    CLI::App* packLs = packCommand->add_subcommand(
        "ls", "List every entry: name, id, sizes, method, CRC-32, sorted by name");
    packLs->footer(
        "Example:\n  tessera pack ls packs/data.zip\n  tessera pack ls --packs packs.ini\n");
    AddGameOptions(packLs, game);
    packLs->add_flag("--json", json, "As JSON");
    // Optional, because --packs can supply the packs instead. When both are given, PackSources
    // takes this one.
    packLs->add_option("PACK", pack, "A pack file (else the packs of --packs)");
    CLI::App* packTest =
        packCommand->add_subcommand("test", "Decode every entry and check its CRC-32");
    packTest->footer(
        "One line per bad entry; exit 1 if any.\nExample:\n  tessera pack test packs/data.zip\n");
    AddGameOptions(packTest, game);
    packTest->add_option("PACK", pack, "A pack file (else the packs of --packs)");

    CLI::App* cat = app.add_subcommand("cat", "Write a game file to standard output");
    cat->footer(
        "Looks the file up as a game does: a loose file first, then the packs.\n"
        "Example:\n  tessera cat --root /opt/game --packs packs.ini data\\\\item.txt\n");
    AddGameOptions(cat, game);
    std::string catPath;
    cat->add_option("GAMEPATH", catPath, "The game path")->required();

    CLI::App* extract = app.add_subcommand("extract", "Write game files out as loose files");
    extract->footer(
        "Looks each file up as a game does. GAMEPATH... go under --output; --all DIR writes\n"
        "every file of the packs under DIR.\n"
        "Example:\n  tessera extract --root /opt/game --packs packs.ini --all out\n");
    AddGameOptions(extract, game);
    CLI::Option* extractPaths = extract->add_option("GAMEPATH", files, "Game paths");
    CLI::Option* all =
        extract->add_option("--all", allDirectory, "Every file of the packs, under DIR");
    // --all brings its own directory, so it is refused beside GAMEPATH and beside --output; the
    // default of --output does not count as given.
    all->excludes(extractPaths);
    extract->add_option("-o,--output", outputDirectory, "Where GAMEPATH... go")
        ->capture_default_str()
        ->excludes(all);

    CLI::App* key = app.add_subcommand("key", "Show the pack key and entry id of game paths");
    key->footer("Example:\n  tessera key --io-path data Img/A.BMP\n");
    // Declared one by one instead of through AddGameOptions, because here --io-path is allowed
    // without --root: a key can be worked out without a game directory.
    key->add_option("--root", game.root, "Game root");
    key->add_option("--io-path", game.ioPath, "IO path the game paths start from");
    key->add_option("--packs", game.packs, "Pack list: also name the pack holding each file");
    key->add_option("--section", game.section, "Section of the pack list")->capture_default_str();
    key->add_option("GAMEPATH", files, "Game paths")->required();

    try {
        app.parse(argc, argv);
        // The exclusions rule out both forms together but not the lack of both. Thrown inside the
        // try, this ends as a usage error like any other.
        if (extract->parsed() && files.empty() && allDirectory.empty()) {
            throw CLI::RequiredError("GAMEPATH or --all");
        }
    } catch (const CLI::CallForHelp&) {
        // Caught ahead of ParseError, its base class. CLI11 passes the request on to the command
        // that was named, so "tessera check --help" prints the help of check.
        std::cout << app.help("", CLI::AppFormatMode::Normal);
        return 0;
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for requests that are no failure; these carry exit code 0, and
        // app.exit prints what they ask for.
        if (e.get_exit_code() == 0) return app.exit(e);
        std::cerr << "tessera: " << e.what() << "\nRun 'tessera --help' for usage.\n";
        return kExitUsage;
    }
    // Without --format this gives kUnknown, since only names from the table get past the option's
    // check.
    checkOptions.format = FormatByName(format);
    checkOptions.packSection = game.section;

    // Has to outlive the command that runs below: its destructor deletes the pack list and clears
    // the library's files.
    CGameSetup setup;
    std::string error;
    // The command line was well formed at this point, so a root or pack list that fails gives 1,
    // not the usage code.
    if (!setup.Apply(game, &error)) {
        std::cerr << "tessera: " << error << '\n';
        return 1;
    }
    if (check->parsed()) return RunCheck(setup, files, checkOptions, strict, json);
    if (dump->parsed()) return DumpFile(setup, dumpFile, checkOptions, listing);
    if (packLs->parsed()) return PackList(setup, pack, json);
    if (packTest->parsed()) return PackTest(setup, pack);
    if (cat->parsed()) return CatFile(setup, catPath);
    // The flag selects the mode, and the directory comes from whichever option belongs to that
    // mode.
    if (extract->parsed())
        return ExtractFiles(setup, files, !allDirectory.empty(),
                            allDirectory.empty() ? outputDirectory : allDirectory);
    if (key->parsed()) return ShowKeys(setup, files);
    // Parsing has already insisted on a command, and on ls or test after pack, so one of the
    // returns above is taken.
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // A file too large to hold in memory, or a failed write of the output, ends
    // the run with its reason rather than an abort.
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tessera: error: " << e.what() << '\n';
        return 1;
    }
}
