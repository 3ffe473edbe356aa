#include "support/lonely_fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane::testing {

LonelyFifo::LonelyFifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path_.string() + ": " + std::strerror(errno));
}

LonelyFifo::~LonelyFifo() { release_readers(); }

void LonelyFifo::release_readers() const {
    // Without a reader this open fails (ENXIO); with one it counts as the writer the reader waits for.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

bool LonelyFifo::returns_within(const std::function<void()>& work, std::chrono::milliseconds limit) const {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    // The work may open the FIFO again after each release: let it go until it is done.
    do release_readers();
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    done.get();
    return false;
}

}  // namespace corvane::testing
