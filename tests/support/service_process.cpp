#include "support/service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace corvane::testing {

namespace {

// Reads up to and without the next line feed; throws when the stream ends first.
std::string read_line(int fd, std::string& pending) {
    while (true) {
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("service: no reply");
        pending.append(chunk, static_cast<std::size_t>(got));
    }
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw std::runtime_error("service: control write failed");
        data.remove_prefix(static_cast<std::size_t>(put));
    }
}

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("service: control port refused");
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

}  // namespace

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ServiceProcess::ServiceProcess(const std::string& program, std::vector<std::string> arguments) {
    // The child's standard input stays open while this process holds the other end: should the test
    // die, the service sees its input end and stops.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> argv_text{program, "--stop-with-stdin"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_fd_ = in[1];
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("service: cannot start " + argv_text[0]);
    }
    std::string rest;
    const Json ports = Json::parse(read_line(out[0], rest));
    ::close(out[0]);
    port_ = ports.at("port").get<std::uint16_t>();
    control_ = std::make_unique<ServiceControl>(ports.at("controlPort").get<std::uint16_t>());
}

ServiceProcess::~ServiceProcess() {
    control_.reset();
    if (input_fd_ >= 0) ::close(input_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

Json ServiceProcess::control(const Json& request) { return control_->request(request); }

ServiceControl::ServiceControl(std::uint16_t control_port) : fd_(connect_loopback(control_port)) {}

ServiceControl::~ServiceControl() { ::close(fd_); }

Json ServiceControl::request(const Json& request) {
    write_all(fd_, request.dump() + "\n");
    Json reply = Json::parse(read_line(fd_, pending_));
    EXPECT_TRUE(reply.value("ok", false)) << request.dump() << " -> " << reply.dump();
    return reply;
}

}  // namespace corvane::testing
