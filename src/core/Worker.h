#pragma once

#include "core/ResultRelay.h"
#include "platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// What a piece of background work gave: its value, or what it threw.
template <class T>
class Result {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    Result(Value value)
        : state_(std::move(value))
    {
    }
    static Result failed(std::exception_ptr error) { return Result(std::move(error)); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // The value; rethrows the error when the work failed.
    const Value& value() const
    {
        if (!ok())
            std::rethrow_exception(error());
        return std::get<0>(state_);
    }
    Value& value()
    {
        if (!ok())
            std::rethrow_exception(error());
        return std::get<0>(state_);
    }
    // Null when the work returned.
    std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(state_); }
    // The error's readable text, empty when the work returned.
    QString errorText() const { return ok() ? QString() : Error::text(error()); }

private:
    explicit Result(std::exception_ptr error)
        : state_(std::in_place_index<1>, std::move(error))
    {
    }
    std::variant<Value, std::exception_ptr> state_;
};

// The one way to run blocking work off the main thread. `work` runs on a pool
// thread of its lane; `done` runs on the main thread afterwards. Lower layers
// are handed one (tests hand a worker they finish by hand); without one they
// take shared(), the process's own pools.
class Worker {
public:
    enum class Lane {
        capture,  // the recorder's start and stop, and the access checks before a start
        network,  // one request to a server (Net::pool())
        transfer, // long jobs: an upload, closing a session's tracks
        local,    // short desktop and file work, and waits on other pools
    };
    virtual ~Worker() = default;

    // `done` runs on the main thread afterwards with what `work` threw, or null.
    virtual void run(Lane lane, std::function<void()> work, std::function<void(std::exception_ptr)> done) = 0;

    // The typed form: `work` returns a value (or nothing), and `done` gets its
    // Result on the main thread, only while `owner` lives. The owner is a
    // QObject (watched through a QPointer) or a weak_ptr.
    template <class Owner, class Work, class Done>
    void ask(Lane lane, const Owner& owner, Work work, Done done)
    {
        using T = std::invoke_result_t<Work&>;
        auto value = std::make_shared<std::optional<typename Result<T>::Value>>();
        run(
            lane,
            [value, work = std::move(work)]() mutable {
                if constexpr (std::is_void_v<T>) {
                    work();
                    value->emplace();
                } else {
                    value->emplace(work());
                }
            },
            [value, alive = watch(owner), done = std::move(done)](std::exception_ptr error) mutable {
                if (!alive())
                    return;
                done(error ? Result<T>::failed(std::move(error)) : Result<T>(std::move(**value)));
            });
    }

    // Runs work(i) for every i below `count` on `lane`, at most `concurrency`
    // at a time, the next index starting as an answer comes, so a long list
    // never holds the lane. `done` gets every Result in index order, on the
    // main thread once the last answered, only while `owner` lives. `work` runs
    // on several threads at once.
    template <class Owner, class Work, class Done>
    void each(Lane lane, const Owner& owner, std::size_t count, std::size_t concurrency, Work work, Done done)
    {
        using T = std::invoke_result_t<Work&, std::size_t>;
        auto fan = std::make_shared<Fan<T, Work, Done>>(std::move(work), std::move(done));
        fan->results.resize(count);
        fan->left = count;
        if (count == 0) {
            fan->done(std::vector<Result<T>>());
            return;
        }
        // Held weakly between the answers, as ask() holds it.
        const auto held = weakOf(owner);
        for (std::size_t k = 0; k < std::max<std::size_t>(1, std::min(concurrency, count)); ++k)
            eachNext(lane, held, fan);
    }

    // The process's own pools; they live until the process ends.
    static Worker& shared();

private:
    template <class O>
    static const O& weakOf(const O& owner)
    {
        return owner;
    }
    template <class O>
    static std::weak_ptr<O> weakOf(const std::shared_ptr<O>& owner)
    {
        return owner;
    }
    template <class T, class Work, class Done>
    struct Fan {
        Fan(Work w, Done d)
            : work(std::move(w))
            , done(std::move(d))
        {
        }
        Work work;
        Done done;
        std::vector<std::optional<Result<T>>> results;
        std::size_t next = 0, left = 0;
    };
    template <class Owner, class F>
    void eachNext(Lane lane, const Owner& owner, const std::shared_ptr<F>& fan)
    {
        const std::size_t i = fan->next++;
        ask(lane, owner, [fan, i] { return fan->work(i); }, [this, lane, owner, fan, i](auto result) {
            fan->results[i].emplace(std::move(result));
            if (fan->next < fan->results.size())
                eachNext(lane, owner, fan);
            if (--fan->left > 0)
                return;
            using R = typename std::decay_t<decltype(*fan->results[i])>;
            std::vector<R> all;
            all.reserve(fan->results.size());
            for (auto& r : fan->results)
                all.push_back(std::move(*r));
            fan->done(std::move(all));
        });
    }

    template <class O>
    static std::function<bool()> watch(O* owner)
        requires std::is_base_of_v<QObject, std::remove_const_t<O>>
    {
        return [p = QPointer<const QObject>(owner)] { return !p.isNull(); };
    }
    template <class O>
    static std::function<bool()> watch(const std::weak_ptr<O>& owner)
    {
        return [w = owner] { return !w.expired(); };
    }
    template <class O>
    static std::function<bool()> watch(const std::shared_ptr<O>& owner)
    {
        return watch(std::weak_ptr<O>(owner));
    }
};

// The real worker: a pool of threads per lane (the network's is Net::pool()),
// answers queued to the main thread. Never Qt's shared pool: the application
// waits for that one without bound as it ends.
class PoolWorker final : public Worker {
public:
    PoolWorker();
    // Waits for the work still running; finish() bounds that wait.
    ~PoolWorker() override;
    void run(Lane lane, std::function<void()> work, std::function<void(std::exception_ptr)> done) override;
    // The quit: takes no more work, drops what waits for a thread, and waits up
    // to `msecs` for what runs, the network pool's requests too. Whether all of
    // it has ended; a job still running holds on to what it uses.
    bool finish(int msecs);
    // Waits for the work of the capture, transfer and local lanes, queued and
    // running; their answers are queued to the main thread by then.
    void drain();

    // The one behind Worker::shared().
    static PoolWorker& shared();

private:
    QThreadPool& pool(Lane lane);
    QObject context_;
    // Closed as the worker goes, so that a network request still running
    // queues nothing to it.
    ResultRelay relay_{&context_};
    QThreadPool capture_;
    QThreadPool transfer_;
    QThreadPool local_;
    std::atomic<bool> closed_ = false;
};
