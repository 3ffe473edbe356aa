/*
 * Fills the engine's service table with the real implementations, mostly thin lambdas around free
 * functions. Clock and pool are borrowed as plain pointers into the runtime, while the session
 * services are built once and kept inside the lambda that runs sessions.
 */
#include "engine/default_engine_services.hpp"

#include "engine/session_task.hpp"
#include "platform/inventory_collector.hpp"
#include "settings/password_records.hpp"
#include "settings/saved_sessions.hpp"

namespace corvane {

EngineServices default_engine_services(Runtime& runtime, RtcPeerOptions peer_options) {
    EngineServices services;
    services.clock = &runtime.clock();
    services.blocking_pool = &runtime.blocking_pool();
    // A local copy of the pointer, so that the lambda captures it by value and holds no reference
    // to `services`, which is returned from here.
    Clock* clock = services.clock;
    services.connect_signal = [clock] { return spawn_signal_client(*clock); };
    services.verify_unattended_password = [](std::string password) {
        return verify_unattended_password(std::move(password));
    };
    services.remember_saved_session = [](std::string code, std::string name, std::optional<Uuid> device_id) {
        remember_saved_session(std::move(code), std::move(name), device_id);
    };
    services.collect_inventory = [](std::uint64_t collected_at) { return collect_inventory(collected_at); };
    services.run_session = [session = default_session_services(runtime, std::move(peer_options))](
                               SessionTaskInputs inputs) { return run_session_task(std::move(inputs), session); };
    return services;
}

}  // namespace corvane
