/*
 * Ties one gate to each execution context through Asio's service registry: the first lookup
 * creates the service and later ones find the same gate. Holders share ownership of it, so they
 * can still ask a closed gate after the context is gone.
 */
#include "core/runtime_entry.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace corvane {

namespace {

// Keeps a context's gate; the context's end closes it in case nobody did before.
class GateService final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit GateService(boost::asio::execution_context& context) : service(context) {}

    const std::shared_ptr<RuntimeGate> gate = std::make_shared<RuntimeGate>();

private:
    void shutdown() override { gate->close(); }
};

}  // namespace

// The flag changes under the mutex so that a waiter cannot test it, miss the notification and
// sleep on.
void RuntimeGate::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::shared_ptr<RuntimeGate> runtime_gate(const boost::asio::any_io_executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    return boost::asio::use_service<GateService>(context).gate;
}

void close_runtime_gate(boost::asio::execution_context& context) {
    boost::asio::use_service<GateService>(context).gate->close();
}

}  // namespace corvane
