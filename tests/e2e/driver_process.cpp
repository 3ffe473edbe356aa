#include "driver_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"

extern char** environ;

namespace corvane::testing {

DriverProcess::DriverProcess(const std::filesystem::path& data, const std::string& name,
                             const std::string& signal_url, const std::vector<std::string>& options) {
    ::signal(SIGPIPE, SIG_IGN);  // a driver that died must fail the test, not end it
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argv_text{CORVANE_ENGINE_DRIVER, "--data", data.string(), "--name", name};
    argv_text.insert(argv_text.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "CORVNE_SIGNAL_URL=", 18) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("CORVNE_SIGNAL_URL=" + signal_url);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) throw std::runtime_error("posix_spawn");
    stdin_fd_ = in[1];

    auto [tx, rx] = make_unbounded_channel<Json>();
    lines_ = std::move(rx);
    reader_ = std::thread([fd = out[0], tx = std::move(tx)] {
        read_lines(fd, [&tx](std::string line) { (void)tx.try_send(Json::parse(line, nullptr, false)); });
    });
    auto [err_tx, err_rx] = make_unbounded_channel<std::string>();
    complaints_ = std::move(err_rx);
    error_reader_ = std::thread([fd = err[0], tx = std::move(err_tx)] {
        read_lines(fd, [&tx](std::string line) { (void)tx.try_send(std::move(line)); });
    });
}

void DriverProcess::read_lines(int fd, const std::function<void(std::string)>& each) {
    std::string pending;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            each(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    ::close(fd);
}

DriverProcess::~DriverProcess() {
    ::close(stdin_fd_);  // end of input: the driver leaves
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ADD_FAILURE() << "the driver did not leave at the end of its input";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "driver status " << status;
    }
    reader_.join();
    error_reader_.join();
}

void DriverProcess::send(const Json& command) { send_lines(write_json(command)); }

void DriverProcess::send_lines(const std::string& text) {
    std::string lines = text + "\n";
    EXPECT_EQ(::write(stdin_fd_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size())) << "driver gone";
}

std::string DriverProcess::next_complaint(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto line = complaints_.recv_blocking(deadline)) {
        if (line->starts_with("corvane-engine-driver: ")) return *line;  // not a library's warning
    }
    ADD_FAILURE() << "no complaint on the driver's standard error";
    return "";
}

Json DriverProcess::wait_for(std::string_view event, const std::function<bool(const Json&)>& match,
                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto line = lines_.recv_blocking(deadline);
        if (!line) {
            ADD_FAILURE() << "no " << event << " line";
            return Json::object();
        }
        history_.push_back(*line);
        if (line->is_object() && line->value("event", "") == event && (!match || match(*line))) return *line;
    }
}

Json DriverProcess::seen_or_wait_for(std::string_view event, const std::function<bool(const Json&)>& match) {
    for (const auto& line : history_) {
        if (line.is_object() && line.value("event", "") == event && (!match || match(line))) return line;
    }
    return wait_for(event, match);
}

}  // namespace corvane::testing
