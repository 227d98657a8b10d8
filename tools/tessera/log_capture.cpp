/*
 * Routes the library's log lines into the innermost living capture through one file-wide pointer.
 * Each capture puts back the one it interrupted, so they must end in reverse order of their start;
 * only the outermost sets and removes the callback.
 */
#include "log_capture.h"

#include <tessera/tessera.h>

namespace {

std::vector<std::string>* g_activeLines = nullptr;  // the capture the callback fills

}  // namespace

CLogCapture::CLogCapture() : m_outer(g_activeLines) {
    g_activeLines = &m_lines;
    if (m_outer == nullptr) g_SetLogCallback(&CLogCapture::Receive);
}

CLogCapture::~CLogCapture() {
    g_activeLines = m_outer;
    if (m_outer == nullptr) g_SetLogCallback(nullptr);
}

void CLogCapture::Receive(const char* line) {
    if (g_activeLines == nullptr || line == nullptr) return;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    g_activeLines->push_back(text);
}

std::string CLogCapture::Joined() const {
    std::string joined;
    for (const std::string& line : m_lines) {
        if (line.empty()) continue;
        if (!joined.empty()) joined += "; ";
        joined += line;
    }
    return joined;
}
