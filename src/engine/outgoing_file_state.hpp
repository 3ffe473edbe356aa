#pragma once
// What a file's sending task and its session both know of the file once it has gone out. The other
// side may give up a file it accepted ("file:reject" after "file:accept": it could not write or save
// it). While the task still sends, the task stops and reports the failure; once the task has
// reported the file as sent, the session reports it. Either may run on any runtime thread.

#include <mutex>

namespace corvane {

class OutgoingFileState {
public:
    // The session, on "file:reject" for the file: runs `report_failure` when the task had already
    // reported the file as sent.
    template <class F>
    void give_up(F report_failure) {
        std::lock_guard lock(mutex_);
        given_up_ = true;
        if (sent_) report_failure();
    }

    // The task, before each chunk: true once the other side gave the file up.
    bool given_up() const {
        std::lock_guard lock(mutex_);
        return given_up_;
    }

    // The task, once "file:end" went out: runs `report_sent` unless the other side gave the file up
    // first (false then). Both reports run under the lock, so a failure always comes after "sent".
    template <class F>
    bool finish_sent(F report_sent) {
        std::lock_guard lock(mutex_);
        if (given_up_) return false;
        sent_ = true;
        report_sent();
        return true;
    }

private:
    mutable std::mutex mutex_;
    bool given_up_ = false;
    bool sent_ = false;
};

}  // namespace corvane
