/*
 * Turns a script file into timed steps and stops at the first bad line, leaving the steps read
 * before it in the vector.
 */
#include "server_script.h"

#include <fstream>

bool ReadServerScript(const std::string& path, std::vector<SScriptStep>* steps,
                      std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be opened";
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        const std::string delay = line.substr(0, space);
        // Nine digits at most keep the delay to 999999999, which fits a 32-bit int, so std::stoi
        // below cannot go out of range.
        const bool digits = !delay.empty() && delay.size() <= 9 &&
                            delay.find_first_not_of("0123456789") == std::string::npos;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // "100 " fails here too: the space is at 3, and 3 + 1 equals the line's size, so no body
        // follows.
        if (!digits || space == std::string::npos || space + 1 >= line.size()) {
            *error = where + "expected DELAY_MS BODY";
            return false;
        }
        SScriptStep step{std::stoi(delay), {}};
        std::string reason;
        if (!ParseBody(line.substr(space + 1), &step.body, &reason)) {
            *error = where + reason;
            return false;
        }
        steps->push_back(std::move(step));
    }
    return true;
}
