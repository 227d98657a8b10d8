/*
 * Exercises the memory service through its exported functions and the IBuffer interface: the limit
 * of Write against the growth of Append, a capacity of zero, storage filled directly, the order of
 * the virtual operations, and use from many threads. The tests own the references they create and
 * must end each buffer with a matching Release.
 */
#include <heapwell/heapwell.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(HeapwellBuffer, WriteStopsAtCapacityAppendGrowsPastIt) {
    IBuffer* buffer = _CreateBuffer(4, 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetLength(), 0);
    EXPECT_EQ(buffer->GetCapacity(), 4);
    EXPECT_NE(buffer->Write("abc", 3), 0);
    EXPECT_EQ(buffer->Write("de", 2), 0);  // would pass the capacity
    EXPECT_EQ(buffer->GetLength(), 3);
    // 3 + 7 = 10 bytes exceed the room of 4, so the storage grows to 16 while the reported
    // capacity stays 4.
    EXPECT_NE(buffer->Append("defghij", 7), 0);
    EXPECT_EQ(buffer->GetLength(), 10);
    EXPECT_EQ(buffer->GetCapacity(), 4);
    EXPECT_EQ(std::memcmp(buffer->GetData(), "abcdefghij", 10), 0);
    EXPECT_EQ(buffer->Append("x", -1), 0);
    EXPECT_EQ(buffer->GetLength(), 10);
    buffer->Release();
}

TEST(HeapwellBuffer, CapacityZeroIsUsable) {
    IBuffer* buffer = _CreateBuffer(0, 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer->GetData(), nullptr);
    EXPECT_EQ(buffer->Write("a", 1), 0);
    // Zero bytes at length 0 do not pass a capacity of 0, so this succeeds.
    EXPECT_NE(buffer->Write("", 0), 0);
    EXPECT_NE(buffer->Append("ab", 2), 0);
    EXPECT_EQ(buffer->GetLength(), 2);
    buffer->Release();
    EXPECT_EQ(_CreateBuffer(-1, 1), nullptr);
}

TEST(HeapwellBuffer, SetLengthAfterFillingTheStorage) {
    IBuffer* buffer = _CreateBuffer(8, 1);
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer->GetData(), "12345678", 8);
    // Copying through GetData leaves the length at 0; SetLength records the bytes.
    buffer->SetLength(8);
    EXPECT_EQ(buffer->GetLength(), 8);
    buffer->AddRef();
    buffer->Release();  // one reference left
    EXPECT_EQ(buffer->GetData()[7], '8');
    buffer->Release();
}

TEST(HeapwellBuffer, SlotOrderIsFixed) {
    // Slot index = offset of the operation in the table of virtual operations.
    struct Probe : IBuffer {};
    using Slot = void (IBuffer::*)();
    auto index = [](auto member) {
        // The Itanium ABI stores 1 + byte offset into the vtable for virtual members.
        std::ptrdiff_t raw;
        // A member pointer is larger than one word in this ABI, so only its first word is copied.
        // With 8-byte pointers, Write gives 97, and (97 - 1) / 8 = 12.
        std::memcpy(&raw, &member, sizeof raw);
        return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
    };
    (void)sizeof(Slot);
    EXPECT_EQ(index(&IBuffer::Release), 0);
    EXPECT_EQ(index(&IBuffer::AddRef), 1);
    EXPECT_EQ(index(&IBuffer::Write), 12);
    EXPECT_EQ(index(&IBuffer::Append), 13);
    EXPECT_EQ(index(&IBuffer::GetLength), 14);
    EXPECT_EQ(index(&IBuffer::GetCapacity), 15);
    EXPECT_EQ(index(&IBuffer::GetData), 16);
    EXPECT_EQ(index(&IBuffer::SetLength), 17);
}

TEST(HeapwellConcurrency, BuffersAndBlocksFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 0 to 96; a request for 0 still yields a block, because _Malloc
                // asks for one byte.
                void* block = _Malloc(static_cast<unsigned>(i % 97));
                ASSERT_NE(block, nullptr);
                _Free(block);
                IBuffer* buffer = _CreateBuffer(i % 64, 1);
                ASSERT_NE(buffer, nullptr);
                // Capacities 0 to 6 are too small for these 7 bytes, so those rounds also cover
                // growth.
                buffer->Append("payload", 7);
                buffer->AddRef();
                buffer->Release();
                buffer->Release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Freeing null does nothing, as with free.
    _Free(nullptr);
}

}  // namespace
