#pragma once

#include <string>
#include <vector>

// Collects the lines the library writes (parser messages, failure causes)
// while it lives, through the library's log callback, instead of letting them
// reach standard output. Captures nest: the innermost one collects. The tool
// is single-threaded.
class CLogCapture {
public:
    CLogCapture();
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    const std::vector<std::string>& Lines() const { return m_lines; }
    // Every line so far, joined by "; ", with line ends dropped.
    std::string Joined() const;
    void Clear() { m_lines.clear(); }

private:
    static void Receive(const char* line);

    std::vector<std::string> m_lines;
    std::vector<std::string>* m_outer;  // the capture this one interrupts, or null
};
