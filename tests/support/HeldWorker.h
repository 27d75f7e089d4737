#pragma once

#include "core/Worker.h"

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Background work held until the test finishes it. A job is its work (first),
// then its answer (second, on the test's thread), which gets what the work threw.
class HeldWorker final : public Worker {
public:
    struct Job : std::pair<std::function<void()>, std::function<void()>> {
        std::shared_ptr<std::exception_ptr> error;
    };

    void run(Lane lane, std::function<void()> work, std::function<void(std::exception_ptr)> done) override
    {
        auto error = std::make_shared<std::exception_ptr>();
        Job job;
        job.first = [work = std::move(work), error] {
            working = true;
            try {
                work();
            } catch (...) {
                *error = std::current_exception();
            }
            working = false;
        };
        job.second = [done = std::move(done), error] { done(*error); };
        job.error = error;
        jobs.push_back(std::move(job));
        lanes.push_back(lane);
    }
    // Finishes the oldest job only.
    void finishOne()
    {
        Job job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        job.first();
        job.second();
    }
    void finishAll()
    {
        while (!jobs.empty())
            finishOne();
    }
    // The oldest job fails with `error` without running, as work that threw it would.
    void failOne(std::exception_ptr error)
    {
        Job job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        *job.error = std::move(error);
        job.second();
    }

    // True while a job's work runs: what it does is the worker's, though the
    // test's thread runs it.
    static inline thread_local bool working = false;

    std::vector<Job> jobs;
    // The lane of every job ever run, in order.
    std::vector<Lane> lanes;
};
