#include "platform/Memory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How long after the last request the pages go back: the frees at a
// recording's end come within a few hundred milliseconds of each other.
constexpr auto quiet = std::chrono::seconds(1);

// A thread of its own that gives the pages back once the requests have stopped.
class GiveBack {
public:
    GiveBack()
    {
        std::thread thread([this] { run(); });
        pthread_setname_np(thread.native_handle(), "zelvan.memory");
        thread.detach();
    }

    void ask()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const bool idle = !due_;
        due_ = Clock::now() + quiet;
        if (idle)
            wake_.notify_one();
    }

    int given() const { return given_; }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return due_.has_value(); });
            // A request meanwhile moves the time on.
            while (Clock::now() < *due_)
                wake_.wait_until(hold, *due_);
            due_.reset();
            hold.unlock();
            malloc_trim(0);
            ++given_;
            hold.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> due_;
    std::atomic<int> given_ = 0;
};

// Never destroyed: its thread waits on it until the process ends.
GiveBack& giver()
{
    static GiveBack* const g = new GiveBack;
    return *g;
}

} // namespace

namespace Memory {

void giveBack()
{
    giver().ask();
}

int givenBack()
{
    return giver().given();
}

void setUp()
{
    // Blocks under 32 MB (frames, encoder buffers) come from the heap and are
    // reused, not mapped and faulted in afresh each time; a heap's free top
    // over 1 MB goes back as it is freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

} // namespace Memory
