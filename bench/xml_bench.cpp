// XMLReader::Load of a 5 MB settings file (20,000 items of 10 attributes)
// beside TinyXML's LoadFile of the same file, which the reader parses with:
// the reader's cost over the parse is its own (the checks before the parse,
// the conversions, the dictionary). Goal: at most 1.5 times TinyXML's time
// (CPU time per load), printed with the figures after the runs, beside the
// time of TinyXML called the way the reader calls it.
#include <tessera/xml_reader.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "figure_reporter.h"
#include "goal_table.h"

namespace {

constexpr int kItems = 20000;
constexpr int kAttributesPerItem = 10;  // the id and "value" included

// The settings file, written once into a fresh temporary directory.
class SettingsFile {
public:
    SettingsFile() {
        char pattern[] = "/tmp/tessera_xml_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        m_directory = pattern;
        m_path = m_directory + "/settings.xml";
        std::string text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<root>\n";
        char line[512];
        for (int i = 0; i < kItems; ++i) {
            int length = std::snprintf(
                line, sizeof line, "    <skill id=\"skill_%05d\" value=\"%d\"", i, i * 37 % 100000);
            text.append(line, static_cast<size_t>(length));
            for (int a = 2; a < kAttributesPerItem; ++a) {
                length = std::snprintf(line, sizeof line, " attribute_%d=\"%05d-%d.%04d\"", a, i, a,
                                       (i * 7919 + a * 104729) % 10000);
                text.append(line, static_cast<size_t>(length));
            }
            text += " />\n";
        }
        text += "</root>\n";
        m_size = text.size();
        FILE* file = std::fopen(m_path.c_str(), "wb");
        if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size())
            std::abort();
        std::fclose(file);
        m_widePath.assign(m_path.begin(), m_path.end());  // the path is ASCII
    }
    ~SettingsFile() {
        unlink(m_path.c_str());
        rmdir(m_directory.c_str());
    }

    const std::string& Path() const { return m_path; }
    const std::wstring& WidePath() const { return m_widePath; }
    size_t Size() const { return m_size; }

private:
    std::string m_directory;
    std::string m_path;
    std::wstring m_widePath;
    size_t m_size = 0;
};

const SettingsFile& File() {
    static const SettingsFile file;
    return file;
}


void BM_TinyXmlParse(benchmark::State& state) {
    const SettingsFile& file = File();
    for (auto _ : state) {
        TiXmlDocument document;  // its destruction counts, as it does inside Load
        FILE* stream = std::fopen(file.Path().c_str(), "rb");
        if (stream == nullptr || !document.LoadFile(stream, TIXML_ENCODING_UTF8)) {
            state.SkipWithError("parse failed");
        }
        if (stream != nullptr) std::fclose(stream);
        benchmark::DoNotOptimize(document.FirstChildElement());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.Size()));
}
BENCHMARK(BM_TinyXmlParse)->Unit(benchmark::kMillisecond);

// TinyXML as the reader calls it: the file read whole, then parsed where it
// lies without row and column tracking. The reader's cost beyond this is its
// checks before the parse and its dictionary; shown beside the goal.
void BM_TinyXmlParseAsTheReaderCallsIt(benchmark::State& state) {
    const SettingsFile& file = File();
    for (auto _ : state) {
        TiXmlDocument document;
        std::string text;
        FILE* stream = std::fopen(file.Path().c_str(), "rb");
        if (stream != nullptr) {
            char chunk[65536];
            size_t got;
            text.reserve(file.Size());
            while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, got);
            std::fclose(stream);
        }
        document.SetTabSize(0);
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        if (document.Error()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document.FirstChildElement());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.Size()));
}
BENCHMARK(BM_TinyXmlParseAsTheReaderCallsIt)->Unit(benchmark::kMillisecond);

void BM_XMLReaderLoad(benchmark::State& state) {
    const SettingsFile& file = File();
    for (auto _ : state) {
        XMLReader reader;
        if (reader.Load(file.WidePath().c_str(), "id") != 1) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(reader.GetVarNum());
        state.PauseTiming();  // freeing the dictionary is not part of loading
        reader.Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.Size()));
}
BENCHMARK(BM_XMLReaderLoad)->Unit(benchmark::kMillisecond);

void PrintGoals(const FigureReporter& figures) {
    const double ours = figures.CpuSeconds("BM_XMLReaderLoad");
    const double peer = figures.CpuSeconds("BM_TinyXmlParse");
    GoalTable goals("xml_bench: goals (CPU time per load; the peer in this run)");
    goals.AtMost("XMLReader::Load, 5 MB settings file", "time / TinyXML LoadFile", ours / peer, 1.5,
                 GoalTable::Text("%.1f ms against %.1f ms", ours * 1e3, peer * 1e3));
    const double parse = figures.CpuSeconds("BM_TinyXmlParseAsTheReaderCallsIt");
    goals.Info("XMLReader::Load, 5 MB settings file", "time / TinyXML as the reader calls it",
               ours / parse,
               GoalTable::Text("%.1f ms: read whole, parsed in place, rows and columns not kept",
                               parse * 1e3));
    goals.Print();
}

}  // namespace

int main(int argc, char** argv) { return RunWithGoals(argc, argv, PrintGoals); }
