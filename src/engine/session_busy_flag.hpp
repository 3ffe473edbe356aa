#pragma once
#include <atomic>
#include <memory>

namespace corvane {

// True while a session task of this process runs. Set by the task that starts a session on
// "request:accepted", cleared by the session task just before it reports its end.
using SessionBusyFlag = std::shared_ptr<std::atomic<bool>>;

inline SessionBusyFlag make_session_busy_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Sets the flag for a session about to start, in one step: of the tasks that accept a session at the
// same moment, only the one that finds it clear may start its session.
inline bool claim_session_slot(const SessionBusyFlag& busy) {
    bool clear = false;
    return busy->compare_exchange_strong(clear, true);
}

}  // namespace corvane
