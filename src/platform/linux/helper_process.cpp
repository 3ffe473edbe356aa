// Helper programs on Linux: posix_spawn in a process group of their own, output read through a pipe
// while they run.

#include "platform/helper_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<pid_t> spawn_helper(const std::vector<std::string>& argv, int output) {
    if (argv.empty()) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own process group, so that the kill at the limit also reaches whatever it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    return pid;
}

// Kills the helper's process group; reaps the helper itself unless it was reaped already.
void kill_group(pid_t pid, bool reaped) {
    ::kill(-pid, SIGKILL);
    int status;
    while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads what is there; false at the end of the output or on a read error.
bool read_available(int fd, std::string& output) {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

}  // namespace

std::optional<std::string> run_helper_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    const int reading = pipe_fds[0];
    const auto pid = spawn_helper(argv, pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (!pid) {
        ::close(reading);
        return std::nullopt;
    }
    const auto deadline = Clock::now() + limit;
    ::fcntl(reading, F_SETFL, ::fcntl(reading, F_GETFL) | O_NONBLOCK);

    // Readable once the helper has ended; without it (older kernels) the poll interval finds the end.
    const int ended_fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    std::string output;
    bool output_open = true;
    bool ended = false;
    std::optional<std::string> result;
    while (true) {
        if (!ended) {
            int status;
            const pid_t done = ::waitpid(*pid, &status, WNOHANG);
            if (done == *pid) {
                ended = true;
            } else if (done < 0 && errno != EINTR) {
                kill_group(*pid, false);
                break;
            }
        }
        if (ended && !output_open) {
            result = std::move(output);
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            kill_group(*pid, ended);
            break;
        }
        const auto pause = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), HELPER_PROGRAM_POLL);
        pollfd fds[2];
        nfds_t count = 0;
        if (output_open) fds[count++] = {reading, POLLIN, 0};
        if (!ended && ended_fd >= 0) fds[count++] = {ended_fd, POLLIN, 0};
        if (::poll(fds, count, static_cast<int>(pause.count())) > 0 && output_open && fds[0].revents != 0)
            output_open = read_available(reading, output);
    }
    if (ended_fd >= 0) ::close(ended_fd);
    ::close(reading);
    return result;
}

}  // namespace corvane
