#pragma once
// The exclusive lock of the settings folder: flock on settings.json.lock, held by one load-modify-save
// at a time across processes and threads. Re-entrant within one thread, so that a save made while
// the same thread already holds the lock does not wait for itself.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace corvane {

class SettingsLock {
public:
    // Blocks until the lock is held. Creates the folder and the lock file when needed; the error is
    // the save's text for the user.
    static Result<SettingsLock, std::string> acquire(const std::filesystem::path& folder);

    SettingsLock(SettingsLock&& other) noexcept;
    SettingsLock& operator=(SettingsLock&&) = delete;
    SettingsLock(const SettingsLock&) = delete;
    ~SettingsLock();

private:
    explicit SettingsLock(int fd) : fd_(fd) {}
    int fd_ = -1;  // -1 for a nested acquisition
    bool active_ = true;
};

}  // namespace corvane
