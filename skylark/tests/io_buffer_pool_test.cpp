// The buffer pool: what a released buffer becomes, in which order buffers come
// back, the free-list limit, and the bounds of appending and splitting.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/io_buffer.h"
#include "kit/exception.h"

using namespace Wirekit::Win32;

namespace {

// Each test takes buffers from a pool, changes them, drops its reference with Release and checks
// the counts or bytes that result. The release that brings the count to zero hands the buffer back
// to its pool, which keeps it in the free list or, past the limit, destroys it. A pointer is
// therefore followed after its release only where the limit guarantees that the buffer still
// exists.
constexpr uint32_t kSize = 64;

// Counts the hooks, so the tests see when the pool makes and takes back buffers.
class CountingPool : public CIOBuffer::Allocator {
public:
    CountingPool(uint32_t size, uint32_t maxFree) : Allocator(size, maxFree) {}
    // Empties the pool while the overrides still exist; once the base destructor runs, a virtual
    // call no longer reaches this class.
    ~CountingPool() override { ReleaseBuffers(); }
    int created = 0, allocated = 0, released = 0;

protected:
    void OnBufferCreated() override { ++created; }
    void OnBufferAllocated() override { ++allocated; }
    void OnBufferReleased() override { ++released; }
};

std::string Bytes(const CIOBuffer* b) {
    return std::string(reinterpret_cast<const char*>(b->GetBuffer()), b->GetUsed());
}

const unsigned char* Text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST(IOBufferPool, EveryBufferHasThePoolSizeWhateverIsAsked) {
    CIOBuffer::Allocator pool(kSize, 2);
    // The sizes lie below, at and above 64. From the second turn on, the buffer checked is the
    // recycled one from the turn before.
    for (uint32_t asked : {0u, 1u, kSize, 10 * kSize}) {
        CIOBuffer* b = pool.Allocate(asked);
        EXPECT_EQ(b->GetSize(), kSize) << "asked " << asked;
        EXPECT_EQ(b->GetUsed(), 0u);
        EXPECT_EQ(b->RefCount(), 1);
        b->Release();
    }
}

TEST(IOBufferPool, FreedBuffersComeBackMostRecentFirstUpToTheLimit) {
    CountingPool pool(kSize, 2);
    CIOBuffer* a = pool.Allocate(kSize);
    CIOBuffer* b = pool.Allocate(kSize);
    CIOBuffer* c = pool.Allocate(kSize);
    EXPECT_EQ(pool.created, 3);
    EXPECT_EQ(pool.ActiveCount(), 3u);
    // Leaves five used bytes in a, which stays within the limit, so the later check for an empty
    // recycled buffer has something to catch.
    a->AddData(Text("stale"), 5);
    a->Release();
    b->Release();
    c->Release();  // the free list is full: c is destroyed
    EXPECT_EQ(pool.released, 3);
    EXPECT_EQ(pool.FreeCount(), 2u);
    EXPECT_EQ(pool.ActiveCount(), 0u);

    CIOBuffer* first = pool.Allocate(kSize);
    CIOBuffer* second = pool.Allocate(kSize);
    EXPECT_EQ(first, b) << "most recently freed first";
    EXPECT_EQ(second, a);
    EXPECT_EQ(second->GetUsed(), 0u) << "a recycled buffer comes back empty";
    EXPECT_EQ(second->RefCount(), 1);
    EXPECT_EQ(pool.created, 3) << "recycling makes nothing new";
    // Three new buffers plus two recycled ones: this hook counts both kinds, while created counts
    // only the new.
    EXPECT_EQ(pool.allocated, 5);
    // The free list is empty again, so this one has to be made and created goes from 3 to 4.
    CIOBuffer* third = pool.Allocate(kSize);
    EXPECT_EQ(pool.created, 4);
    first->Release();
    second->Release();
    third->Release();
}

TEST(IOBufferPool, ZeroLimitKeepsEveryFreedBuffer) {
    CIOBuffer::Allocator pool(kSize, 0);
    CIOBuffer* held[5];
    // All five are taken before the first release; releasing inside this loop would recycle one
    // buffer and leave a free count of 1.
    for (CIOBuffer*& b : held) b = pool.Allocate(kSize);
    for (CIOBuffer* b : held) b->Release();
    EXPECT_EQ(pool.FreeCount(), 5u);
}

TEST(IOBufferPool, ReleaseErrors) {
    // With limit 0 the released buffer stays alive in the free list, so the second Release below
    // acts on an existing object.
    CIOBuffer::Allocator pool(kSize, 0);
    CIOBuffer* b = pool.Allocate(kSize);
    b->Release();  // now in the free list, count 0
    struct Case {
        const char* name;
        void (*call)(CIOBuffer::Allocator&, CIOBuffer*);
        const char* where;
        const char* message;
    } cases[] = {
        {"buffer released twice", [](CIOBuffer::Allocator&, CIOBuffer* buf) { buf->Release(); },
         "CIOBuffer::Release()", "m_ref is already zero"},
        {"null given back", [](CIOBuffer::Allocator& p, CIOBuffer*) { p.Release(nullptr); },
         "CIOBuffer::Allocator::Release()", "pBuffer is null"},
    };
    // Both cases share one pool and one buffer, so the free count after the loop shows that
    // neither failure altered the list.
    for (const Case& c : cases) {
        try {
            c.call(pool, b);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const CException& e) {
            EXPECT_EQ(e.GetWhere(), c.where) << c.name;
            EXPECT_EQ(e.GetMessage(), c.message) << c.name;
        }
    }
    EXPECT_EQ(pool.FreeCount(), 1u) << "a failed release changes nothing";
}

TEST(IOBuffer, AddDataFitsExactlyTheFreeRoom) {
    CIOBuffer::Allocator pool(8, 2);
    CIOBuffer* b = pool.Allocate(8);
    EXPECT_EQ(b->AddData(Text("abc"), 3), 1);
    // Three of eight bytes are used, so five are free; six are refused whole, not cut to five.
    EXPECT_EQ(b->AddData(Text("defghi"), 6), 0) << "one byte too many";
    EXPECT_EQ(Bytes(b), "abc") << "a refused append copies nothing";
    EXPECT_EQ(b->AddData(Text("defgh"), 5), 1) << "exactly the free room";
    EXPECT_EQ(Bytes(b), "abcdefgh");
    EXPECT_EQ(b->AddData(Text("x"), 1), 0);
    EXPECT_EQ(b->AddData(nullptr, 0), 1) << "nothing always fits";
    b->Empty();
    // All eight bytes are free here, so the refusal comes from the null pointer and not from lack
    // of room.
    EXPECT_EQ(b->AddData(nullptr, 1), 0) << "no bytes to copy";
    EXPECT_EQ(b->GetUsed(), 0u);
    b->Release();
}

TEST(IOBuffer, SplitTakesTheHeadAndMovesTheRestToTheFront) {
    struct Case {
        uint32_t n;
        const char* head;
        const char* rest;
    } cases[] = {
        {0, "", "frame+rest"},
        {5, "frame", "+rest"},
        {10, "frame+rest", ""},
        {99, "frame+rest", ""},  // more than held takes everything
    };
    CIOBuffer::Allocator pool(16, 2);
    for (const Case& c : cases) {
        CIOBuffer* b = pool.Allocate(16);
        b->AddData(Text("frame+rest"), 10);
        // The head is a second buffer with its own reference, so both are released. For n=5 it
        // gets "frame" and b keeps "+rest"; n=99 is cut to the ten bytes held.
        CIOBuffer* head = b->SplitBuffer(c.n);
        EXPECT_EQ(Bytes(head), c.head) << "n=" << c.n;
        EXPECT_EQ(Bytes(b), c.rest) << "n=" << c.n;
        EXPECT_EQ(head->GetSize(), 16u);
        head->Release();
        b->Release();
    }
}

TEST(IOBuffer, TransferDescriptorCoversFreeRoomForReceiveAndUsedBytesForSend) {
    CIOBuffer::Allocator pool(16, 2);
    CIOBuffer* b = pool.Allocate(16);
    b->AddData(Text("abcd"), 4);
    b->SetupRead();
    EXPECT_EQ(b->GetWSABUF()->buf, b->GetBuffer() + 4);
    EXPECT_EQ(b->GetWSABUF()->len, 12u);
    // Plays the part of a receive: writing through the descriptor leaves the used count at 4 until
    // Use(2) raises it to 6.
    std::memcpy(b->GetWSABUF()->buf, "ef", 2);
    b->Use(2);
    EXPECT_EQ(Bytes(b), "abcdef");
    b->Use(100);
    EXPECT_EQ(b->GetUsed(), 16u) << "never past the capacity";
    b->Empty();
    b->AddData(Text("xyz"), 3);
    // Describes the three used bytes and sets the used count to zero, so the length to send must
    // then be read from the descriptor.
    b->SetupWrite();
    EXPECT_EQ(b->GetWSABUF()->buf, b->GetBuffer());
    EXPECT_EQ(b->GetWSABUF()->len, 3u);
    EXPECT_EQ(b->GetUsed(), 0u);
    b->Release();
}

TEST(IOBufferPool, TeardownDestroysActiveAndFreeBuffers) {
    auto* pool = new CountingPool(kSize, 2);
    CIOBuffer* kept = pool->Allocate(kSize);
    (void)kept;  // still referenced: the pool destroys it all the same
    // The first buffer is still held, so this is a second one; the pool is deleted with one buffer
    // active and one free.
    pool->Allocate(kSize)->Release();
    delete pool;  // ASan reports a leak or a double free if teardown is wrong
}

}  // namespace
