#pragma once
// The way into a runtime from an ordinary thread (never one of the runtime's own): runs a task there
// and blocks the thread until it has completed.
//
// A media thread can outlive the runtime it writes through. Once the runtime's threads have stopped,
// a task handed in and not yet run never runs, its caller stops waiting, and every later call gives
// nothing at once, without touching the runtime again.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>

#include "core/runtime.hpp"

namespace corvane {

// Open while the runtime's threads run its tasks; closed for good once they have stopped.
class RuntimeGate {
public:
    // Runs `hand_in` under the gate's lock while it is open; false once it is closed.
    template <class F>
    bool enter(F&& hand_in) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        std::forward<F>(hand_in)();
        return true;
    }

    // Records a completion under the gate's lock and wakes the waiters.
    template <class F>
    void complete(F&& record) {
        {
            std::lock_guard lock(mutex_);
            std::forward<F>(record)();
        }
        changed_.notify_all();
    }

    // Blocks until `done` holds (true) or the gate closes first (false).
    template <class F>
    bool wait(F&& done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || done(); });
        return done();
    }

    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
};

// The gate of the runtime that runs `executor`'s tasks; the runtime must still exist.
std::shared_ptr<RuntimeGate> runtime_gate(const boost::asio::any_io_executor& executor);

// Closes the gate of `context`. Runtime::shutdown calls it once its threads have stopped; the
// context's own end closes it as well.
void close_runtime_gate(boost::asio::execution_context& context);

class RuntimeEntry {
public:
    // Made while the runtime exists (on one of its threads, typically); usable from any thread after.
    explicit RuntimeEntry(boost::asio::any_io_executor executor)
        : executor_(std::move(executor)), gate_(runtime_gate(executor_)) {}

    // Runs `task` on the runtime and waits for its value; nothing when the runtime stopped before the
    // task ran. An exception escaping the task reaches the caller.
    template <class T>
    std::optional<T> block_on(Task<T> task) const;

private:
    boost::asio::any_io_executor executor_;
    std::shared_ptr<RuntimeGate> gate_;
};

template <class T>
std::optional<T> RuntimeEntry::block_on(Task<T> task) const {
    struct Call {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto call = std::make_shared<Call>();
    auto run = [](Task<T> inner, std::shared_ptr<Call> call, std::shared_ptr<RuntimeGate> gate) -> Task<void> {
        T value = co_await std::move(inner);
        gate->complete([&] {
            call->value.emplace(std::move(value));
            call->done = true;
        });
    };
    auto on_error = [call, gate = gate_](std::exception_ptr error) {
        if (!error) return;
        gate->complete([&] {
            call->error = error;
            call->done = true;
        });
    };
    const bool handed_in = gate_->enter([&] {
        // Posted, so that the task never starts on this thread under the gate's lock.
        boost::asio::post(executor_, [executor = executor_, task = run(std::move(task), call, gate_),
                                      on_error = std::move(on_error)]() mutable {
            boost::asio::co_spawn(executor, std::move(task), std::move(on_error));
        });
    });
    if (!handed_in || !gate_->wait([&] { return call->done; })) return std::nullopt;
    if (call->error) std::rethrow_exception(call->error);
    return std::move(call->value);
}

}  // namespace corvane
