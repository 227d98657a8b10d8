/*
 * Starts programs for the tests by fork and execv and gathers what they print through files, so a
 * child never blocks on a full pipe. RunTool is the one-shot path: it opens three files in a
 * temporary directory, hands them to the child, waits and reads them back. CBackground leaves the
 * child running and polls its output file and its exit; its m_pid is above 0 only while there is a
 * child still to be collected. Both go through Start and close their own descriptors once the
 * child has its copies.
 */
#include "tool_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tool_test {

namespace {

// The pointers borrow the strings' own buffers, so program and args must outlive the result. execv
// finds the end of the list by the null pointer.
std::vector<char*> Arguments(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts program with its three standard streams on the given descriptors.
pid_t Start(const std::string& program, const std::vector<std::string>& args, int in, int out,
            int err, const std::string& directory = std::string()) {
    std::vector<char*> argv = Arguments(program, args);
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit leaves out the exit handlers and the buffered output inherited from the test
        // process, which would otherwise run or be written a second time.
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        // dup2 clears close-on-exec on the copies, so the three streams survive execv while the
        // descriptors opened with O_CLOEXEC close.
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int ExitCodeOf(int status) {
    // Follows the shell's habit: a child killed by signal 9 gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

SRun RunTool(const std::string& program, const std::vector<std::string>& args,
             const std::string& input, const std::string& directory) {
    CTempDir files;
    const std::string inPath = files.Write("in", input);
    const std::string outPath = files.Path() + "/out";
    const std::string errPath = files.Path() + "/err";
    const int in = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Start(program, args, in, out, err, directory);
    close(in);
    close(out);
    close(err);
    SRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) run.exitCode = ExitCodeOf(status);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

CBackground::CBackground(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outputFile)
    : m_outputFile(outputFile) {
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Both output streams share one descriptor and so one file position, which keeps them from
    // overwriting each other.
    m_pid = Start(program, args, in, out, out);
    close(in);
    close(out);
}

CBackground::~CBackground() {
    // Wait(0) collects a child that has already ended; otherwise SIGTERM asks it to end and the
    // blocking waitpid collects it, so no zombie is left.
    if (m_pid > 0 && Wait(0) < 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool CBackground::WaitForOutput(const std::string& text, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string CBackground::Output() const { return ReadFile(m_outputFile); }

int CBackground::Wait(int timeoutMs) {
    if (m_pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once collected, the process id may be given to another process, so it is dropped; a
            // second Wait then returns -1.
            m_pid = -1;
            return ExitCodeOf(status);
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

CTempDir::CTempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tools_test.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

CTempDir::~CTempDir() {
    const std::string command = "rm -rf '" + m_path + "'";
    if (std::system(command.c_str()) != 0) {
        // Nothing to do: a leftover temporary directory harms no test.
    }
}

std::string CTempDir::MakeDirectory(const std::string& relative) const {
    // The added slash makes the loop reach the last part too: "a/b" gives mkdir for a, then for
    // a/b. A directory that exists only makes mkdir fail, which is ignored.
    const std::string path = m_path + "/" + relative + "/";
    for (size_t slash = path.find('/', m_path.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
    return path.substr(0, path.size() - 1);
}

std::string CTempDir::Write(const std::string& relative, const std::string& bytes) const {
    const size_t slash = relative.find_last_of('/');
    if (slash != std::string::npos) MakeDirectory(relative.substr(0, slash));
    const std::string path = m_path + "/" + relative;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
}

}  // namespace tool_test
