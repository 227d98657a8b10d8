#pragma once

#include <string>

// The demo is a tour in stops; each stop exercises one part of the system on
// real files under the game root (or a real connection on 127.0.0.1) and
// prints what it did. A stop returns false when something did not behave.

namespace tour {

// Prints a heading for a stop.
void Heading(const char* title);
// Prints one line of what was done, indented under the current heading.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a failed check and remembers it for the exit status.
bool Check(bool ok, const char* what);

bool Files(const std::string& root);
bool Data(const std::string& root);
bool Packs(const std::string& root);
bool Network();

}  // namespace tour
