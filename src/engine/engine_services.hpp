#pragma once
// What the engine's tasks take from the rest of the program. The application builds it with
// default_engine_services(); tests replace any part (a fake signalling service, a manual clock, a
// fake collector).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "platform/inventory.hpp"
#include "transport/signal_client.hpp"

namespace corvane {

struct SessionTaskInputs;
// The body of one session task: runs the session and gives the reason its end shows.
using SessionBody = std::function<Task<std::string>(SessionTaskInputs)>;

struct EngineServices {
    // Both must outlive every task given these services.
    Clock* clock = nullptr;
    boost::asio::thread_pool* blocking_pool = nullptr;

    // Opens one signalling connection; awaited on the calling task's executor.
    std::function<Task<SignalClient>()> connect_signal;
    // Blocking: run on the pool.
    std::function<bool(std::string password)> verify_unattended_password;
    std::function<void(std::string code, std::string name, std::optional<Uuid> device_id)> remember_saved_session;
    std::function<Inventory(std::uint64_t collected_at)> collect_inventory;
    SessionBody run_session;
};

}  // namespace corvane
