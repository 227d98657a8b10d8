#pragma once

#include <mutex>
#include <string>

// The development server's log on standard output, one line per event:
//   HH:MM:SS.mmm #CONNECTION EVENT...
// Frames log as "in LENGTH BODY" (from the client) and "out LENGTH BODY" (to
// it), LENGTH being the body's bytes. Thread-safe; every line is flushed at once.
class CServerLog {
public:
    void Line(const std::string& text);
    void Connection(int connection, const std::string& text);

private:
    std::mutex m_lock;
};
