/*
 * Launches a child through posix_spawn with its standard streams tied to pipes, and probes Unix
 * sockets for a listener. The child's environment is this process's own with the requested changes
 * merged in. On success the caller owns the returned descriptors and the process id, and has to
 * close the former and reap the latter; on a failed spawn the pipes are closed before the throw.
 */
#include "support/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace corvane::testing {

namespace {

// Without '=' find gives npos and substr keeps the whole text, so "LANG" and "LANG=C" both yield
// "LANG".
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> changed_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool changed = false;
        // An inherited entry named by a change is left out whether it is to be set or removed; the
        // loop below adds back only the ones with a value, so no name appears twice because of an
        // inherited copy.
        for (const auto& c : changes) changed = changed || variable_name(c) == variable_name(entry);
        if (!changed) result.emplace_back(entry);
    }
    for (const auto& c : changes) {
        if (c.find('=') != std::string::npos) result.push_back(c);
    }
    return result;
}

// The pointers borrow the strings' storage, so `texts` must outlive them and stay unmodified. The
// closing null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& t : texts) result.push_back(t.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

SpawnedProcess spawn_with_pipes(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                ChildErrors errors) {
    ::signal(SIGPIPE, SIG_IGN);
    const bool pipe_errors = errors == ChildErrors::Piped;
    int in[2], out[2], err[2] = {-1, -1};
    // Close-on-exec keeps the parent's ends out of the child; with a copy of its own input's write
    // end, the child would never see that input end. The dup2 actions below make copies without
    // the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || (pipe_errors && ::pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (pipe_errors) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    auto args = argv;
    auto env = changed_environment(environment);
    auto arg_pointers = pointers(args);
    auto env_pointers = pointers(env);
    SpawnedProcess process;
    // posix_spawn returns the error number itself, hence strerror(spawned) below. The child's ends
    // are closed here either way, so that reading its output can reach the end once the child is
    // gone.
    const int spawned =
        ::posix_spawn(&process.pid, args.at(0).c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (pipe_errors) ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        if (pipe_errors) ::close(err[0]);
        throw std::runtime_error("posix_spawn " + args[0] + ": " + std::strerror(spawned));
    }
    process.input = in[1];
    process.output = out[0];
    process.error = err[0];
    return process;
}

bool unix_socket_answers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy leaves its last byte alone, so the path stays
    // null-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace corvane::testing
