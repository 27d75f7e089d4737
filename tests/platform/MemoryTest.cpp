// Giving the heap's free pages back.
#include "platform/Memory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The heap's one lock is held while its pages go back, so every thread that
// allocates meanwhile waits, the interface's too. The frees at a recording's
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

} // namespace
