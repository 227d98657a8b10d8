#pragma once

#include "engine/io_buffer.h"

namespace Wirekit {
namespace Win32 {

// Holds one reference to a pooled buffer and gives it back on every way out of
// a scope, exceptions included.
class CBufferReference {
public:
    explicit CBufferReference(CIOBuffer* buffer) : m_buffer(buffer) {}
    ~CBufferReference() {
        try {
            m_buffer->Release();
        } catch (...) {
            // Only a release without a reference raises, and that cannot happen here.
        }
    }
    CBufferReference(const CBufferReference&) = delete;
    CBufferReference& operator=(const CBufferReference&) = delete;

private:
    CIOBuffer* m_buffer;
};

}  // namespace Win32
}  // namespace Wirekit
