/*
 * Runs one io_context on a set of named threads and takes it down in a fixed order. Each worker
 * notes its Runtime in a thread-local, which is how a thread is later recognised as belonging to
 * this runtime and not another.
 */
#include "core/runtime.hpp"

#include <string>

#include "core/log.hpp"
#include "core/runtime_entry.hpp"
#include "core/thread_name.hpp"

namespace corvane {

namespace {
thread_local const Runtime* worker_of = nullptr;
}

// The work guard has to exist before the first thread starts: without pending work, io_.run()
// would return at once and the worker would end.
Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : work_(io_.get_executor()), pool_(blocking_threads), clock_(io_.get_executor()) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            set_current_thread_name("corvane-rede");
            worker_of = this;
            io_.run();
        });
    }
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::is_worker_thread() const { return worker_of == this; }

void spawn_task(const boost::asio::any_io_executor& executor, Task<void> task) {
    boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            append_log_line(std::string("tarefa: ") + e.what());
        } catch (...) {
            append_log_line("tarefa: erro desconhecido");
        }
    });
}

// Must not be called on a worker, which would then join itself.
void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    work_.reset();
    io_.stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    // Nothing handed in from an ordinary thread can run any more: its caller stops waiting.
    close_runtime_gate(io_);
    // Blocking jobs not yet started are dropped; join() still waits for those already running.
    pool_.stop();
    pool_.join();
}

}  // namespace corvane
