#pragma once
// A FIFO that nobody writes to: a reader that opens it without O_NONBLOCK waits for a writer for ever.
// Checks of code that must not wait on such a file run the code on a thread of their own, so that a
// fault fails the test instead of hanging it.

#include <chrono>
#include <filesystem>
#include <functional>

namespace corvane::testing {

class LonelyFifo {
public:
    // Creates the FIFO at `path` (its folder must exist).
    explicit LonelyFifo(std::filesystem::path path);
    // Lets any reader still waiting in open() go on.
    ~LonelyFifo();
    LonelyFifo(const LonelyFifo&) = delete;
    LonelyFifo& operator=(const LonelyFifo&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Opens the FIFO for writing once and closes it: a reader waiting in open() goes on and then
    // reads the end of the file. Nothing happens when no reader has it open.
    void release_readers() const;

    // Runs `work` on a thread of its own; true when it returned within `limit`. When it did not, the
    // waiting readers are let go and `work` is waited for, so that nothing outlives the call.
    bool returns_within(const std::function<void()>& work,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    std::filesystem::path path_;
};

}  // namespace corvane::testing
