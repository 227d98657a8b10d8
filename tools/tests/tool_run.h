#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tool_test {

struct SRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs program with args (no shell), standard input from input, in directory
// (empty: the current one), and waits.
SRun RunTool(const std::string& program, const std::vector<std::string>& args,
             const std::string& input = std::string(),
             const std::string& directory = std::string());

// A program left running with its standard output in a file, ended (if still
// running) when this object goes.
class CBackground {
public:
    CBackground(const std::string& program, const std::vector<std::string>& args,
                const std::string& outputFile);
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Waits until the output holds text (false after timeoutMs).
    bool WaitForOutput(const std::string& text, int timeoutMs) const;
    std::string Output() const;
    // Waits for the exit; its code, or -1 after timeoutMs.
    int Wait(int timeoutMs);

private:
    pid_t m_pid;
    std::string m_outputFile;
};

// A fresh directory, removed with everything in it.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Writes bytes to Path()/relative, making its directories.
    std::string Write(const std::string& relative, const std::string& bytes) const;
    // Makes Path()/relative and the directories above it.
    std::string MakeDirectory(const std::string& relative) const;

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);

}  // namespace tool_test
