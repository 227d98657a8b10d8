#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr size_t kBarWidth = 30;

}  // namespace

CProgressBar::CProgressBar(size_t total, std::string label)
    : m_total(total), m_label(std::move(label)),
      m_shown(total >= kMinimumItems && isatty(STDERR_FILENO) == 1) {
    if (m_shown) Draw();
}

CProgressBar::~CProgressBar() {
    if (m_shown) std::fprintf(stderr, "\r\033[K");
}

void CProgressBar::Step() {
    ++m_done;
    // Redraw at most once per percent.
    if (m_shown && (m_done == m_total || (m_done * 100 / m_total) != ((m_done - 1) * 100 / m_total)))
        Draw();
}

void CProgressBar::Draw() const {
    const size_t filled = m_total > 0 ? m_done * kBarWidth / m_total : kBarWidth;
    std::string bar(filled, '#');
    bar.append(kBarWidth - filled, '.');
    std::fprintf(stderr, "\r%s [%s] %zu/%zu", m_label.c_str(), bar.c_str(), m_done, m_total);
    std::fflush(stderr);
}
