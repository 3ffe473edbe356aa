#pragma once
// What the keyboard capture tests share: a stand-in session that records the keys it is given, and a
// private folder for the log lines.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "platform/keyboard_capture.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {

// Keys as "AltLeft down" / "AltLeft up".
inline std::string key_text(std::string_view code, bool down) {
    return std::string(code) + (down ? " down" : " up");
}

class RecordingSession {
public:
    RecordingSession() {
        auto [tx, rx] = make_unbounded_channel<std::string>();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }

    SessionKeySender sender() const {
        return [tx = tx_](std::string_view code, bool down) { (void)tx.try_send(key_text(code, down)); };
    }

    // The next `count` keys, each awaited at most 10 s; fewer when they do not come.
    std::vector<std::string> next(std::size_t count) {
        std::vector<std::string> out;
        while (out.size() < count) {
            auto key = rx_.recv_blocking_for(std::chrono::seconds(10));
            if (!key) break;
            out.push_back(std::move(*key));
        }
        return out;
    }

    // The keys received so far and not yet taken.
    std::vector<std::string> queued() {
        std::vector<std::string> out;
        while (auto key = rx_.try_recv()) out.push_back(std::move(*key));
        return out;
    }

private:
    Sender<std::string> tx_;
    Receiver<std::string> rx_;
};

// Points the log at a fresh folder for as long as it lives.
class PrivateLog {
public:
    PrivateLog() {
        if (const char* before = std::getenv("APPDATA")) before_ = before;
        ::setenv("APPDATA", folder_.path().c_str(), 1);
    }
    ~PrivateLog() {
        if (before_) {
            ::setenv("APPDATA", before_->c_str(), 1);
        } else {
            ::unsetenv("APPDATA");
        }
    }
    PrivateLog(const PrivateLog&) = delete;
    PrivateLog& operator=(const PrivateLog&) = delete;

    // The log's lines without their time stamps.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream file(folder_.path() / "Corvane" / "corvane.log");
        for (std::string line; std::getline(file, line);) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

private:
    TempDir folder_;
    std::optional<std::string> before_;
};

}  // namespace corvane::testing
