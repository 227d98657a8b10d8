// The console reporter of Google Benchmark that also keeps each benchmark's
// figures, so a binary can set them against its peers' after the runs.
#ifndef BENCH_FIGURE_REPORTER_H
#define BENCH_FIGURE_REPORTER_H

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the fastest one stands for the benchmark
            // where it keeps it (FastestRepetition), else the median.
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median" && !fastest)
                continue;
            SFigures& figures = m_figures[Key(run)];
            if (figures.fastest && !fastest) continue;
            figures.fastest = fastest;
            const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
            figures.cpuSeconds = run.GetAdjustedCPUTime() / perSecond;
            figures.realSeconds = run.GetAdjustedRealTime() / perSecond;
            for (const auto& counter : run.counters)
                figures.counters[counter.first] = counter.second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // By the benchmark's name with its arguments ("BM_NestedParse/4"); NaN when
    // it did not run (filtered out, or it failed).
    double CpuSeconds(const std::string& name) const {
        const auto found = m_figures.find(name);
        return found == m_figures.end() ? NAN : found->second.cpuSeconds;
    }
    double RealSeconds(const std::string& name) const {
        const auto found = m_figures.find(name);
        return found == m_figures.end() ? NAN : found->second.realSeconds;
    }
    double Counter(const std::string& name, const std::string& counter) const {
        const auto found = m_figures.find(name);
        if (found == m_figures.end()) return NAN;
        const auto value = found->second.counters.find(counter);
        return value == found->second.counters.end() ? NAN : value->second;
    }

private:
    struct SFigures {
        bool fastest = false;  // from the fastest repetition
        double cpuSeconds = NAN;
        double realSeconds = NAN;
        std::map<std::string, double> counters;
    };

    static std::string Key(const Run& run) {
        const std::string& args = run.run_name.args;
        return args.empty() ? run.run_name.function_name : run.run_name.function_name + "/" + args;
    }

    std::map<std::string, SFigures> m_figures;
};

// The statistic a benchmark registers as
//   ->ComputeStatistics("min", FastestRepetition)
// to have its fastest repetition stand for it: what a shared machine does to
// a run only ever adds time, so the fastest is the closest to the code's own.
inline double FastestRepetition(const std::vector<double>& values) {
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
}

// The arguments of a binary whose pairs run in five repetitions interleaved
// at random, so a slow spell of a shared machine falls on both sides of a
// pair alike rather than on whichever ran then. The caller's flags come
// after these and win.
class InterleavedArguments {
public:
    InterleavedArguments(int argc, char** argv) : m_values(argv, argv + argc) {
        m_values.insert(m_values.begin() + 1, {m_repetitions, m_interleaving});
        m_count = static_cast<int>(m_values.size());
        m_values.push_back(nullptr);
    }
    int count() const { return m_count; }
    char** values() { return m_values.data(); }

private:
    char m_repetitions[32] = "--benchmark_repetitions=5";
    char m_interleaving[48] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> m_values;
    int m_count = 0;
};

// The main of a benchmark binary that ends with its goals. prepare runs once the
// arguments are read, before the runs; when it returns false the binary ends with 1.
template <typename Prepare, typename PrintGoals>
int RunWithGoals(int argc, char** argv, Prepare prepare, PrintGoals printGoals) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!prepare()) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printGoals(reporter);
    benchmark::Shutdown();
    return 0;
}

template <typename PrintGoals>
int RunWithGoals(int argc, char** argv, PrintGoals printGoals) {
    return RunWithGoals(
        argc, argv, [] { return true; }, printGoals);
}

#endif  // BENCH_FIGURE_REPORTER_H
