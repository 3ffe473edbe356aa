/*
 * Runs a helper service for a test and talks to it over two routes: the child's first output line
 * yields the ports, then a loopback TCP connection carries the control requests. Both are read
 * through read_line, with separate buffers for leftover bytes. Trouble with starting, connecting,
 * reading or writing throws std::runtime_error, while a refused request is recorded as a test
 * failure.
 */
#include "support/service_process.hpp"

#include "support/spawn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::testing {

namespace {

// Reads up to and without the next line feed; throws when the stream ends first.
std::string read_line(int fd, std::string& pending) {
    while (true) {
        // One read may bring several lines or half of one, so whatever follows the line feed stays
        // in `pending` and serves the next call before the descriptor is read again.
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the other end closed; on the control socket an expired receive limit also
        // ends here, as -1 with EAGAIN.
        if (got <= 0) throw std::runtime_error("service: no reply");
        pending.append(chunk, static_cast<std::size_t>(got));
    }
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return, so the throw below is reached
        // instead of SIGPIPE.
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
    // Ten seconds bound each receive, so a silent service makes read_line throw instead of hanging
    // the test.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

}  // namespace

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The condition is tested before the deadline, so even a zero `limit` checks it once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

ServiceProcess::ServiceProcess(const std::string& program, std::vector<std::string> arguments) {
    // The child's standard input stays open while this process holds the other end: should the test
    // die, the service sees its input end and stops.
    std::vector<std::string> argv{program, "--stop-with-stdin"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    SpawnedProcess child;
    try {
        child = spawn_with_pipes(argv);
    } catch (const std::exception&) {
        throw std::runtime_error("service: cannot start " + program);
    }
    pid_ = child.pid;
    input_fd_ = child.input;
    const int output = child.output;
    std::string rest;
    const Json ports = Json::parse(read_line(output, rest));
    ::close(output);
    port_ = ports.at("port").get<std::uint16_t>();
    control_ = std::make_unique<ServiceControl>(ports.at("controlPort").get<std::uint16_t>());
}

ServiceProcess::~ServiceProcess() {
    // Closing the input and SIGTERM both ask the service to stop; waitpid then blocks until it has
    // ended and reaps it.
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
    // EXPECT_TRUE records the failure and carries on, so the caller still gets the refused reply.
    EXPECT_TRUE(reply.value("ok", false)) << request.dump() << " -> " << reply.dump();
    return reply;
}

}  // namespace corvane::testing
