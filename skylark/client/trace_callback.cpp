/*
 * Exports the C entry point that installs the debug trace's sink.
 */
#include <skylark/skylark.h>

#include "kit/debug_trace.h"

extern "C" SKYLARK_API void SetTraceCallback(SkylarkTraceCallback callback) {
    Wirekit::Win32::SetDebugTraceSink(callback);
}
