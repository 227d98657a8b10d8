// The exported interface: creation, reference counting, and the slot order of
// IClientLib's operations, which callers use by position.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/client_fixture.h"

namespace skylark_test {
namespace {

// The slot of a virtual operation in the table of virtual operations, read
// from its pointer to member (Itanium C++ ABI: 1 + byte offset in the table).
template <typename F>
ptrdiff_t SlotOf(F IClientLib::*operation) {
    struct Representation {
        uintptr_t pointerOrOffset;
        ptrdiff_t adjustment;
    } r;
    static_assert(sizeof(operation) == sizeof(r), "two-word pointers to member");
    std::memcpy(&r, &operation, sizeof r);
    if ((r.pointerOrOffset & 1) == 0) return -1;  // not virtual
    return static_cast<ptrdiff_t>((r.pointerOrOffset - 1) / sizeof(void*));
}

TEST(ClientInterface, SlotOrder) {
    EXPECT_EQ(0, SlotOf(&IClientLib::Startup));
    EXPECT_EQ(1, SlotOf(&IClientLib::Cleanup));
    EXPECT_EQ(2, SlotOf(&IClientLib::ConnectTo));
    EXPECT_EQ(3, SlotOf(&IClientLib::SetNotifyCallback));
    EXPECT_EQ(4, SlotOf(&IClientLib::SendPackage));
    EXPECT_EQ(5, SlotOf(&IClientLib::GetPackage));
    EXPECT_EQ(6, SlotOf(&IClientLib::Shutdown));
    EXPECT_EQ(7, SlotOf(&IClientLib::GetInterface));
    EXPECT_EQ(8, SlotOf(&IClientLib::AddRef));
    EXPECT_EQ(9, SlotOf(&IClientLib::Release));

    // And the object made by the library answers by position, as a game calls it.
    IClientLib* client = CreateClientInterface(0);
    ASSERT_NE(nullptr, client);
    using CountSlot = int32_t (*)(IClientLib*);
    using StartupSlot = HRESULT (*)(IClientLib*);
    void* const* table = *reinterpret_cast<void* const* const*>(client);
    EXPECT_EQ(S_OK, reinterpret_cast<StartupSlot>(table[0])(client));
    EXPECT_EQ(2, reinterpret_cast<CountSlot>(table[8])(client));
    EXPECT_EQ(1, reinterpret_cast<CountSlot>(table[9])(client));
    EXPECT_EQ(0, reinterpret_cast<CountSlot>(table[9])(client));
}

TEST(ClientInterface, ReferenceCounting) {
    IClientLib* client = CreateClientInterface(0);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(2, client->AddRef());
    EXPECT_EQ(1, client->Release()) << "a count of 2 drops to 1 and keeps the client";

    IClientLib* second = nullptr;
    EXPECT_EQ(S_OK, client->GetInterface(&second));
    EXPECT_EQ(client, second);
    EXPECT_EQ(E_FAIL, client->GetInterface(nullptr));
    EXPECT_EQ(3, client->AddRef()) << "GetInterface added one reference, a null one none";
    EXPECT_EQ(2, second->Release());
    EXPECT_EQ(1, client->Release());
    EXPECT_EQ(0, client->Release());
}

TEST(ClientInterface, CreationAndBufferSize) {
    struct Row {
        uint32_t requested;
        uint32_t capacity;
    };
    const Row rows[] = {{0, 4096}, {1, 1}, {4096, 4096}, {65536, 65536}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.requested);
        IClientLib* client = CreateClientInterface(row.requested);
        ASSERT_NE(nullptr, client);
        EXPECT_EQ(row.capacity, static_cast<CGameClient*>(client)->GetBufferCapacity());
        EXPECT_EQ(S_OK, client->Startup());
        EXPECT_EQ(S_OK, client->SetNotifyCallback(nullptr, nullptr));
        EXPECT_EQ(0, client->Release());
    }
}

}  // namespace
}  // namespace skylark_test
