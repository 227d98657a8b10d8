/*
 * Draws a progress line on standard error by returning to the line's start and writing over it.
 * The constructor settles once whether the bar is shown; after that Step counts each item and
 * leaves redrawing to Draw.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr size_t kBarWidth = 30;

}  // namespace

CProgressBar::CProgressBar(size_t total, std::string label)
    : m_total(total),
      m_label(std::move(label)),
      m_shown(total >= kMinimumItems && isatty(STDERR_FILENO) == 1) {
    if (m_shown) Draw();
}

CProgressBar::~CProgressBar() { Erase(); }

void CProgressBar::Erase() {
    if (!m_shown) return;
    std::fprintf(stderr, "\r\033[K");
    m_erased = true;
}

void CProgressBar::Step() {
    ++m_done;
    // Redrawn at most once per percent, unless something erased it.
    const bool newPercent = m_done * 100 / m_total != (m_done - 1) * 100 / m_total;
    if (m_shown && (newPercent || m_erased || m_done == m_total)) Draw();
}

void CProgressBar::Draw() {
    m_erased = false;
    // Integer division rounds down, so 7 of 20 items fill 7 * 30 / 20 = 10 cells and the bar is
    // full only at the last item.
    const size_t filled = m_total > 0 ? m_done * kBarWidth / m_total : kBarWidth;
    std::string bar(filled, '#');
    bar.append(kBarWidth - filled, '.');
    std::fprintf(stderr, "\r%s [%s] %zu/%zu", m_label.c_str(), bar.c_str(), m_done, m_total);
    std::fflush(stderr);
}
