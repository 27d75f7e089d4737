// Giving the heap's free pages back.
#include "platform/Memory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// A heap's lock is held while its pages go back, so a thread that allocates
// from it meanwhile waits. The frees at a recording's
// end come in a burst (its buffers, then the speech models): they are given
// back once, later, not once per free while the interface is busy.
TEST(Memory, ABurstOfRequestsIsGivenBackOnceAfterIt)
{
    const int before = Memory::givenBack();
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([] { Memory::giveBack(); });
    for (std::thread& t : askers)
        t.join();
    ASSERT_TRUE(waitFor([&] { return Memory::givenBack() > before; }, 20));
    EXPECT_EQ(Memory::givenBack(), before + 1) << "given back once per request, as each was asked";
}

// The bytes the main thread's heap holds from the system, as the allocator
// reports them.
long long mainHeapBytes()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    const size_t heap = info.find("<heap nr=\"0\">");
    const std::string system = "<system type=\"current\" size=\"";
    const size_t at = heap == std::string::npos ? heap : info.find(system, heap);
    return at == std::string::npos ? -1 : std::atoll(info.c_str() + at + system.size());
}

// A recording's threads allocate and free hundreds of megabytes; while their
// pages go back, the heap they live in is locked. The interface thread's heap
// is another: it neither grows with them nor waits while they shrink.
TEST(Memory, OtherThreadsAllocateFromAHeapOfTheirOwn)
{
    Memory::setUp();
    const long long before = mainHeapBytes();
    ASSERT_GT(before, 0);
    std::vector<void*> pieces;
    std::thread([&] {
        for (int i = 0; i < 8 * 1024; ++i)
            pieces.push_back(std::memset(std::malloc(2048), 1, 2048));
    }).join();
    const long long meanwhile = mainHeapBytes();
    for (void* p : pieces)
        std::free(p);
    EXPECT_LT(meanwhile - before, 4 << 20) << "16 MB allocated on a thread went to the main thread's heap";
}

// What a thread frees goes back to the system: after a large block (which
// would raise the allocator's own thresholds) the free top of the thread's
// heap is not kept.
TEST(Memory, WhatAThreadFreedGoesBack)
{
    Memory::setUp();
    const qint64 before = processStatus(QCoreApplication::applicationPid(), QStringLiteral("VmRSS"));
    std::thread([] {
        std::free(std::memset(std::malloc(8 << 20), 1, 8 << 20));
        std::vector<void*> pieces;
        for (int i = 0; i < 12 * 512; ++i)
            pieces.push_back(std::memset(std::malloc(2048), 1, 2048));
        for (void* p : pieces)
            std::free(p);
    }).join();
    const int given = Memory::givenBack();
    Memory::giveBack();
    ASSERT_TRUE(waitFor([&] { return Memory::givenBack() > given; }, 20));
    const qint64 after = processStatus(QCoreApplication::applicationPid(), QStringLiteral("VmRSS"));
    EXPECT_LT(after - before, 6 * 1024) << "kB kept after 12 MB was freed";
}

} // namespace
