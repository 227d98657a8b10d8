/*
 * Advances the key message's byte count and judges its state after each receive.
 */
#include "engine/key_message_receiver.h"

namespace Wirekit {
namespace Win32 {

CKeyMessageReceiver::EState CKeyMessageReceiver::Received(uint32_t count) {
    m_received += count;
    // The kind byte has index 2, so it is checked from three bytes on.
    if (m_received > Wire::kKeyMessageKindOffset && !Wire::KeyMessageKindValid(m_message))
        return EState::kRefused;
    return m_received == Wire::kKeyMessageSize ? EState::kComplete : EState::kIncomplete;
}

}  // namespace Win32
}  // namespace Wirekit
