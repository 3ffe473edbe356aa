/*
 * Appends timestamped lines to the program's log file and moves the file aside once it has grown
 * too large. Each call does the whole job under one process-wide lock, from creating the folder to
 * closing the file, so no descriptor or size is remembered between calls.
 */
#include "core/log.hpp"

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/paths.hpp"

namespace corvane {

namespace {

constexpr std::uintmax_t rotation_threshold = 1048576;

std::mutex& log_lock() {
    static auto* lock = new std::mutex;  // never destroyed: threads may log during exit
    return *lock;
}

}  // namespace

void append_log_line(std::string_view message) {
    std::lock_guard guard(log_lock());
    const auto folder = app_data_folder();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);

    const auto current = folder / "corvane.log";
    struct stat info {};
    // A file of exactly 1048576 bytes is still appended to. The rename replaces an earlier
    // corvane.old.log, so one old log is kept at most.
    if (::stat(current.c_str(), &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > rotation_threshold) {
        std::filesystem::rename(current, folder / "corvane.old.log", ignored);
    }

    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    std::string line = std::to_string(seconds < 0 ? 0 : seconds);
    line += ' ';
    line += message;
    line += '\n';

    // Opened after the rotation, so that the line goes into a fresh file when the old one was
    // moved.
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t written = 0;
    // write() may take only part of the line, so the loop resumes at the first unwritten byte.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace corvane
