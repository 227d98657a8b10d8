#include "io/log_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/exception_guard.h"

namespace {

std::atomic<TesseraLogCallback> s_receiver{nullptr};

// A listing prints a line in pieces; a receiver sees it whole. Each thread
// assembles its own, so two threads' listings never mix within a line.
thread_local std::string t_partialLine;

std::string Format(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[256];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (needed < 0) {
        va_end(again);
        return text;
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        text.assign(small, static_cast<size_t>(needed));
    } else {
        text.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(again);
    return text;
}

// Hands every completed line of the thread's partial text to receiver.
void DeliverCompleteLines(TesseraLogCallback receiver) {
    size_t start = 0;
    for (size_t end = t_partialLine.find('\n'); end != std::string::npos;
         end = t_partialLine.find('\n', start)) {
        const std::string line = t_partialLine.substr(start, end - start);
        receiver(line.c_str());
        start = end + 1;
    }
    t_partialLine.erase(0, start);
}

}  // namespace

void LogPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const TesseraLogCallback receiver = s_receiver.load(std::memory_order_acquire);
    if (receiver == nullptr) {
        std::vprintf(format, args);
        va_end(args);
        return;
    }
    // Out of memory, the line is lost rather than the caller's operation.
    NoThrow([&] {
        t_partialLine += Format(format, args);
        DeliverCompleteLines(receiver);
    });
    va_end(args);
}

void LogMessage(const char* format, va_list args) {
    const TesseraLogCallback receiver = s_receiver.load(std::memory_order_acquire);
    if (receiver == nullptr) {
        std::vprintf(format, args);
        return;
    }
    NoThrow([&] { receiver(Format(format, args).c_str()); });
}

void LogCause(const char* format, ...) {
    const TesseraLogCallback receiver = s_receiver.load(std::memory_order_acquire);
    if (receiver == nullptr) return;
    va_list args;
    va_start(args, format);
    NoThrow([&] { receiver(Format(format, args).c_str()); });
    va_end(args);
}

bool LogReceiverSet() { return s_receiver.load(std::memory_order_acquire) != nullptr; }

std::string ErrnoText(int error) {
    char text[256];
    // The GNU strerror_r: the text may be static or ours.
    return strerror_r(error, text, sizeof text);
}

extern "C" TESSERA_API void g_SetLogCallback(TesseraLogCallback callback) {
    s_receiver.store(callback, std::memory_order_release);
}
