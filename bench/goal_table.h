// The summary a benchmark binary prints after its runs: one row per goal, the
// figure of this run against its peer of the same run, and whether it holds.
// Rows without a goal carry figures that help read the others.
#ifndef BENCH_GOAL_TABLE_H
#define BENCH_GOAL_TABLE_H

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

class GoalTable {
public:
    explicit GoalTable(std::string title) : m_title(std::move(title)) {}

    // A NaN value (a figure whose benchmark did not run) reads "not run".
    void AtLeast(std::string work, std::string figure, double value, double goal,
                 std::string detail) {
        Add(std::move(work), std::move(figure), value, ">= " + Number(goal),
            std::isnan(value) ? "not run"
            : value >= goal   ? "PASS"
                              : "BELOW",
            std::move(detail));
    }
    void AtMost(std::string work, std::string figure, double value, double goal,
                std::string detail) {
        Add(std::move(work), std::move(figure), value, "<= " + Number(goal),
            std::isnan(value) ? "not run"
            : value <= goal   ? "PASS"
                              : "BELOW",
            std::move(detail));
    }
    void Info(std::string work, std::string figure, double value, std::string detail) {
        Add(std::move(work), std::move(figure), value, "", std::isnan(value) ? "not run" : "",
            std::move(detail));
    }

    // A Markdown table, its columns padded so it also reads on a terminal.
    void Print() const {
        std::vector<std::vector<std::string>> lines;
        lines.push_back({"work", "figure", "value", "goal", "verdict", "detail"});
        for (const SRow& row : m_rows) {
            lines.push_back({row.work, row.figure, std::isnan(row.value) ? "-" : Number(row.value),
                             row.goal, row.verdict, row.detail});
        }
        std::vector<size_t> widths(lines[0].size(), 3);
        for (const auto& line : lines) {
            for (size_t c = 0; c < line.size(); ++c)
                widths[c] = std::max(widths[c], line[c].size());
        }
        std::printf("\n%s\n\n", m_title.c_str());
        for (size_t l = 0; l < lines.size(); ++l) {
            PrintLine(lines[l], widths);
            if (l == 0) {
                std::vector<std::string> rule;
                for (size_t width : widths) rule.push_back(std::string(width, '-'));
                PrintLine(rule, widths);
            }
        }
        // The figures move with the machine's load: print it beside them.
        double load[3];
        if (getloadavg(load, 3) == 3) {
            std::printf("\nload average at the end: %.2f %.2f %.2f on %ld processors\n", load[0],
                        load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    // Three significant digits, as the figures deserve on a shared machine.
    static std::string Number(double value) {
        char text[32];
        if (std::fabs(value) >= 100 || value == std::floor(value)) {
            std::snprintf(text, sizeof text, "%.0f", value);
        } else {
            std::snprintf(text, sizeof text, "%.3g", value);
        }
        return text;
    }

    // printf into a string, for the detail column.
    __attribute__((format(printf, 1, 2))) static std::string Text(const char* format, ...) {
        char text[256];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        return text;
    }

private:
    struct SRow {
        std::string work, figure;
        double value;
        std::string goal, verdict, detail;
    };

    void Add(std::string work, std::string figure, double value, std::string goal,
             std::string verdict, std::string detail) {
        if (std::isnan(value)) detail.clear();  // it would only show the missing figures
        m_rows.push_back({std::move(work), std::move(figure), value, std::move(goal),
                          std::move(verdict), std::move(detail)});
    }

    static void PrintLine(const std::vector<std::string>& cells,
                          const std::vector<size_t>& widths) {
        std::printf("|");
        for (size_t c = 0; c < cells.size(); ++c) {
            std::printf(" %-*s |", static_cast<int>(widths[c]), cells[c].c_str());
        }
        std::printf("\n");
    }

    std::string m_title;
    std::vector<SRow> m_rows;
};

#endif  // BENCH_GOAL_TABLE_H
