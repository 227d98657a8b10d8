/*
 * Prints each event as one timestamped line under a lock; Connection only prefixes its number and
 * calls Line.
 */
#include "server_log.h"

#include <cstdio>

#include "body_text.h"

void CServerLog::Line(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::printf("%s %s\n", Timestamp().c_str(), text.c_str());
    std::fflush(stdout);
}

void CServerLog::Connection(int connection, const std::string& text) {
    Line("#" + std::to_string(connection) + " " + text);
}
