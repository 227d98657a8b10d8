#pragma once

#include <cstdint>

#include "client/game_client.h"

// The client's receive path without a socket or a worker, for the tests and
// fuzz targets that drive it with bytes: hands the client chunks exactly as its
// worker does after a receive, under the same room limit.
class CReceiveSeam {
public:
    explicit CReceiveSeam(CGameClient& client) : m_client(client) {}

    // As the worker after receiving a whole key message.
    void TakeKeys(const unsigned char* keyMessage) { m_client.TakeKeys(keyMessage); }
    // How many bytes the worker would receive now (0: it waits for a poll).
    uint32_t Room() const { return m_client.ReceiveRoom(); }
    // The largest single receive of the worker.
    uint32_t ReceiveSize() const { return CGameClient::kBacklogChunkSize; }
    // As the worker after a receive of count bytes into the buffer the client
    // offers. REQUIRES: 0 < count <= Room().
    void Receive(const unsigned char* data, uint32_t count) {
        Wirekit::Win32::CIOBuffer* buffer = m_client.ReceiveBuffer();
        if (!buffer) return;  // out of memory: the worker would not receive either
        buffer->AddData(data, count);
        m_client.ReadCompleted(buffer);
    }
    uint32_t BacklogChunks() const { return m_client.BacklogChunks(); }
    // Whether the client gave the stream up for a frame header that can never be a frame.
    bool StreamBroken() const { return m_client.m_streamBroken.load(); }

private:
    CGameClient& m_client;
};
