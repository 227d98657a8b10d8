// The session of the protocol document, byte for byte: the client takes its
// keys from the example key message, puts the example frame on the wire for
// the example body, and delivers the example body for the example frame.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

// "name: value" lines; '#' starts a comment line.
std::map<std::string, std::string> ReadSession(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        fields[line.substr(0, colon)] = line.substr(colon + 1);
    }
    return fields;
}

Bytes HexBytes(const std::string& text) {
    std::istringstream in(text);
    Bytes bytes;
    std::string pair;
    while (in >> pair) bytes.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
    return bytes;
}

TEST(ProtocolExample, TheDocumentedSessionByteForByte) {
    auto session = ReadSession(std::string(TS_DOCS_EXAMPLES) + "/protocol_session.txt");
    for (const char* field : {"key message", "receive key", "send key", "client body",
                              "client frame", "server frame", "server body"}) {
        ASSERT_EQ(1u, session.count(field)) << field;
    }
    KeyMessage key;
    key.exact = HexBytes(session["key message"]);
    ASSERT_EQ(kKeyMessageBytes, key.exact.size());
    TestServer server(key);
    ClientPtr client = MakeClient();
    ASSERT_EQ(S_OK, Connect(client.get(), server.Port()));
    auto* engine = static_cast<CGameClient*>(client.get());
    EXPECT_EQ(std::stoul(session["receive key"], nullptr, 16), engine->GetReceiveKey());
    EXPECT_EQ(std::stoul(session["send key"], nullptr, 16), engine->GetSendKey());

    Peer* peer = server.WaitForPeer(0);
    ASSERT_NE(nullptr, peer);
    const Bytes body = HexBytes(session["client body"]);
    const uint32_t size = static_cast<uint32_t>(body.size());
    ASSERT_EQ(S_OK, client->SendPackage(body.data(), &size));
    const Bytes frame = HexBytes(session["client frame"]);
    ASSERT_TRUE(peer->WaitForRawBytes(frame.size(), kWaitMs));
    EXPECT_EQ(frame, peer->Raw());

    ASSERT_TRUE(peer->Send(HexBytes(session["server frame"])));
    Bytes received;
    ASSERT_TRUE(PollBody(client.get(), &received));
    EXPECT_EQ(HexBytes(session["server body"]), received);
}

}  // namespace
}  // namespace skylark_test
