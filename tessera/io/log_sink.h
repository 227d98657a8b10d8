#pragma once

#include <cstdarg>
#include <string>

#include <tessera/io.h>

// The one way out for the library's lines. Every line the library has always
// printed goes through LogPrint; lines that only name the cause of a failure go
// through LogCause. Thread-safe.

// Formats as printf does. Without a receiver the text goes to standard output
// exactly as printf would put it there. With one, the receiver gets each
// completed line without its line feed: text that ends without one (a listing's
// "[key]=" before its value) waits, per thread, for the rest of its line.
void LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One whole message: on standard output as vprintf would print it (no line feed
// is added), to a receiver as one line.
void LogMessage(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// One line naming why an operation failed. Only a receiver gets it; without one
// it is dropped, so a game that sets none sees the output it always saw.
void LogCause(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a receiver is set: callers skip composing a cause nobody would read.
bool LogReceiverSet();

// The system's text for an errno value ("No such file or directory").
std::string ErrnoText(int error);
