/*
 * Raises the main window from a background thread each time a wait reports a show request. The
 * thread lives as long as its owner object, and a null request pointer means no thread at all.
 */
#include "core/thread_name.hpp"
#include "platform/main_window.hpp"
#include "platform/single_instance.hpp"

#include <system_error>

namespace corvane {

void instance_show_thread(ShowRequests& requests) {
    while (requests.wait() == ShowRequests::Wait::Requested) bring_window_to_front(false);
}

InstanceShowThread::InstanceShowThread(std::shared_ptr<ShowRequests> requests) : requests_(std::move(requests)) {
    if (!requests_) return;
    try {
        thread_ = std::thread([requests = requests_] {
            set_current_thread_name("corvane-instancia");
            instance_show_thread(*requests);
        });
    } catch (const std::system_error&) {
        // Without the thread the window is simply not raised by later copies.
    }
}

InstanceShowThread::~InstanceShowThread() {
    if (!thread_.joinable()) return;
    // Closing comes before the join, as the join waits for the request loop to end.
    requests_->close();
    thread_.join();
}

}  // namespace corvane
