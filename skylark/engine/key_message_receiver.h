#pragma once

#include <cstdint>

#include "client/wire_format.h"

namespace Wirekit {
namespace Win32 {

// Collects the server's key message from however many receives it arrives in.
// Each receive asks for no more than the message still lacks, so not one byte
// of the frames behind it is taken from the socket; a wrong kind byte refuses
// the message as soon as it is in, since waiting cannot make it right.
class CKeyMessageReceiver {
public:
    enum class EState { kIncomplete, kComplete, kRefused };

    // Starts a new message.
    void Reset() { m_received = 0; }
    // Where the next receive writes, and at most how many bytes it may take.
    unsigned char* Room() { return m_message + m_received; }
    uint32_t Wanted() const { return Wire::kKeyMessageSize - m_received; }
    // After a receive of count bytes into Room(). REQUIRES: count <= Wanted().
    EState Received(uint32_t count);
    // The bytes received so far, from the message's start (all of it once
    // Received returned kComplete), and how many they are.
    const unsigned char* Message() const { return m_message; }
    uint32_t Count() const { return m_received; }

private:
    unsigned char m_message[Wire::kKeyMessageSize] = {};
    uint32_t m_received = 0;
};

}  // namespace Win32
}  // namespace Wirekit
