// The client's receive path fed any byte stream in any chunking, without a
// socket: the key message receiver first, then the client's frame reassembly,
// with the game's polls interleaved. Everything is checked against a plain
// model of the framing kept here: every body delivered whole and in order,
// one per poll, nothing lost or handed out early, the room the worker is
// offered and the chunks held always what the bounded backlog allows, and the stream given up
// exactly at the first header that can never be a frame.
//
// Input: two bytes (little-endian) giving the length of a script, the script,
// then the stream as the server sends it. The script's first byte picks the
// client's buffer size; each later byte is one step: below 0x80 a receive of
// that many bytes plus one (0x7F: all the room there is), else a poll.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "client/game_client.h"
#include "client/receive_seam.h"
#include "client/wire_format.h"
#include "engine/key_message_receiver.h"

namespace {

using Wirekit::Win32::CKeyMessageReceiver;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "receive model mismatch: %s\n", what);
    std::abort();
}

uint32_t CapacityOf(uint8_t selector) {
    if (selector == 0) return 4096;  // the client's default for 0
    if (selector < 0x80) return selector;
    return static_cast<uint32_t>(selector - 0x7F) * 512u;
}

// The framing as the protocol states it, over the bytes the client was given,
// and the backlog that holds them: each receive is one chunk, and a chunk is
// given back once the game has taken its last byte. A poll that finds no whole
// frame takes every byte there is into the accumulation buffer.
class CFrameModel {
public:
    CFrameModel(uint32_t capacity, uint32_t key) : m_capacity(capacity), m_key(key) {}

    bool Broken() const { return m_broken; }
    uint32_t Room() const {
        if (m_broken) return CGameClient::kBacklogChunkSize;
        return m_chunks.size() < CGameClient::kBacklogChunks ? CGameClient::kBacklogChunkSize : 0;
    }
    uint32_t Chunks() const { return static_cast<uint32_t>(m_chunks.size()); }
    void Add(const unsigned char* data, uint32_t count) {
        if (m_broken) return;
        m_pending.insert(m_pending.end(), data, data + count);
        m_chunks.push_back(count);
    }
    // One poll: false when it can take nothing; otherwise *body is what it hands out.
    bool Poll(std::vector<unsigned char>* body) {
        body->clear();
        if (m_broken) return false;
        if (m_pending.size() < 2) {
            // A buffer of one byte, full, can never hold the header of a frame that fits it.
            if (m_pending.empty() || m_pending.size() < m_capacity) {
                Absorb(m_pending.size());
                return false;
            }
            Break();
            return true;
        }
        const uint32_t length = m_pending[0] | (m_pending[1] << 8);
        if (length < 2 || length > m_capacity) {
            Break();
            return true;
        }
        if (length > m_pending.size()) {
            Absorb(m_pending.size());
            return false;
        }
        for (uint32_t i = 2; i < length; ++i) {
            const uint32_t at = i - 2;
            body->push_back(static_cast<unsigned char>(m_pending[i] ^ (m_key >> (8 * (at % 4)))));
        }
        m_pending.erase(m_pending.begin(), m_pending.begin() + length);
        Absorb(length);
        m_absorbed = 0;
        return true;
    }

private:
    // The first `upTo` pending bytes have left the backlog.
    void Absorb(size_t upTo) {
        size_t count = upTo - m_absorbed;
        m_absorbed = upTo;
        while (count > 0) {
            const size_t take = count < m_chunks.front() ? count : m_chunks.front();
            m_chunks.front() -= static_cast<uint32_t>(take);
            count -= take;
            if (m_chunks.front() == 0) m_chunks.pop_front();
        }
    }
    void Break() {
        m_broken = true;
        m_pending.clear();
        m_chunks.clear();
        m_absorbed = 0;
    }

    const uint32_t m_capacity;
    const uint32_t m_key;
    std::deque<unsigned char> m_pending;
    std::deque<uint32_t> m_chunks;  // bytes left in each chunk of the backlog
    size_t m_absorbed = 0;          // pending bytes already in the accumulation buffer
    bool m_broken = false;
};

class CReceiveRun {
public:
    CReceiveRun(CGameClient* client, uint32_t capacity, uint32_t key)
        : m_client(client), m_seam(*client), m_model(capacity, key) {}

    void Receive(const unsigned char* data, uint32_t count) {
        Check(m_seam.Room() == m_model.Room(), "room offered to the worker");
        m_seam.Receive(data, count);
        m_model.Add(data, count);
        Check(m_seam.StreamBroken() == m_model.Broken(), "stream given up");
        Check(m_seam.BacklogChunks() == m_model.Chunks(), "chunks in the backlog");
    }
    // Returns whether the model took a frame.
    bool Poll() {
        std::vector<unsigned char> expected;
        const bool progressed = m_model.Poll(&expected);
        uint32_t size = 12345;
        const unsigned char* body = m_client->GetPackage(&size);
        Check(body != nullptr, "a poll returns the delivery buffer");
        Check(size == expected.size(), "size of the body handed out");
        Check(size == 0 || std::memcmp(body, expected.data(), size) == 0,
              "bytes of the body handed out");
        Check(m_seam.StreamBroken() == m_model.Broken(), "stream given up");
        Check(m_seam.BacklogChunks() == m_model.Chunks(), "chunks in the backlog");
        return progressed;
    }
    uint32_t Room() const { return m_model.Room(); }
    uint32_t ReceiveSize() const { return m_seam.ReceiveSize(); }

private:
    CGameClient* m_client;
    CReceiveSeam m_seam;
    CFrameModel m_model;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t scriptLength = data[0] | (data[1] << 8);
    if (scriptLength > size - 2) scriptLength = size - 2;
    const uint8_t* script = data + 2;
    const uint8_t* const scriptEnd = script + scriptLength;
    const uint8_t* stream = scriptEnd;
    const uint8_t* const streamEnd = data + size;
    const uint8_t selector = script < scriptEnd ? *script++ : 0;
    auto nextStep = [&]() -> int { return script < scriptEnd ? *script++ : -1; };

    // The key message, in the chunks the script asks for.
    CKeyMessageReceiver key;
    key.Reset();
    uint32_t keyBytes = 0;
    CKeyMessageReceiver::EState state = CKeyMessageReceiver::EState::kIncomplete;
    while (state == CKeyMessageReceiver::EState::kIncomplete && stream < streamEnd) {
        const int step = nextStep();
        if (step >= 0x80) continue;  // a poll before the connection: nothing to take
        Check(key.Wanted() == Wirekit::Wire::kKeyMessageSize - keyBytes,
              "key message bytes wanted");
        uint32_t count = step < 0 || step == 0x7F ? key.Wanted() : static_cast<uint32_t>(step) + 1;
        if (count > key.Wanted()) count = key.Wanted();
        if (count > static_cast<size_t>(streamEnd - stream))
            count = static_cast<uint32_t>(streamEnd - stream);
        std::memcpy(key.Room(), stream, count);
        stream += count;
        keyBytes += count;
        state = key.Received(count);
        const bool kindIn = keyBytes > Wirekit::Wire::kKeyMessageKindOffset;
        const bool kindWrong = kindIn && scriptEnd[Wirekit::Wire::kKeyMessageKindOffset] !=
                                             Wirekit::Wire::kKeyMessageKind;
        const CKeyMessageReceiver::EState expected =
            kindWrong                                    ? CKeyMessageReceiver::EState::kRefused
            : keyBytes == Wirekit::Wire::kKeyMessageSize ? CKeyMessageReceiver::EState::kComplete
                                                         : CKeyMessageReceiver::EState::kIncomplete;
        Check(state == expected, "key message state");
    }
    if (state != CKeyMessageReceiver::EState::kComplete) return 0;
    const unsigned char* message = scriptEnd;
    Check(std::memcmp(key.Message(), message, Wirekit::Wire::kKeyMessageSize) == 0,
          "key message bytes");
    if (message[Wirekit::Wire::kCipherModeOffset] != 0) return 0;  // the connect refuses it

    const uint32_t capacity = CapacityOf(selector);
    CGameClient* client = new CGameClient(selector == 0 ? 0 : capacity);
    client->AddRef();
    CReceiveSeam(*client).TakeKeys(key.Message());
    const uint32_t receiveKey = ~(message[10] | (message[11] << 8) | (message[12] << 16) |
                                  (static_cast<uint32_t>(message[13]) << 24));
    Check(client->GetReceiveKey() == receiveKey, "receive key");
    Check(client->GetBufferCapacity() == capacity, "buffer capacity");

    CReceiveRun run(client, capacity, receiveKey);
    auto receive = [&](uint32_t wanted) {
        uint32_t count = wanted;
        if (count > run.Room()) count = run.Room();
        if (count > run.ReceiveSize()) count = run.ReceiveSize();
        if (count > static_cast<size_t>(streamEnd - stream))
            count = static_cast<uint32_t>(streamEnd - stream);
        if (count == 0) return false;  // the worker would wait for room
        run.Receive(stream, count);
        stream += count;
        return true;
    };
    for (int step = nextStep(); step >= 0; step = nextStep()) {
        if (step >= 0x80) {
            run.Poll();
        } else {
            receive(step == 0x7F ? UINT32_MAX : static_cast<uint32_t>(step) + 1);
        }
    }
    // The rest of the stream as a worker and a steadily polling game take it.
    while (stream < streamEnd) {
        if (!receive(UINT32_MAX)) run.Poll();
    }
    while (run.Poll()) {
    }
    run.Poll();  // nothing is left to hand out
    client->Release();
    return 0;
}
