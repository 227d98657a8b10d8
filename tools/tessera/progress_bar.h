#pragma once

#include <cstddef>
#include <string>

// A one-line progress bar on standard error, drawn only when standard error
// is a terminal and there are enough items for it to help; otherwise silent,
// so pipelines and logs see nothing of it.
class CProgressBar {
public:
    CProgressBar(size_t total, std::string label);
    ~CProgressBar();  // erases the bar
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    void Step();
    // Erases the bar before another line goes to the terminal; the next Step draws it again.
    void Erase();

    static constexpr size_t kMinimumItems = 20;

private:
    void Draw();

    size_t m_total;
    size_t m_done = 0;
    std::string m_label;
    bool m_shown;
    bool m_erased = false;  // the bar is off the terminal until the next Draw
};
