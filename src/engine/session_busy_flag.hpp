#pragma once
#include <atomic>
#include <memory>

namespace corvane {

// True while a session task of this process runs. Set by the task that starts a session on
// "request:accepted", cleared by the session task just before it reports its end.
using SessionBusyFlag = std::shared_ptr<std::atomic<bool>>;

inline SessionBusyFlag make_session_busy_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace corvane
