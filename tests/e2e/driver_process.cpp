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
                             const std::string& signal_url) {
    ::signal(SIGPIPE, SIG_IGN);  // a driver that died must fail the test, not end it
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);

    std::vector<std::string> argv_text{CORVANE_ENGINE_DRIVER, "--data", data.string(), "--name", name};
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
    if (spawned != 0) throw std::runtime_error("posix_spawn");
    stdin_fd_ = in[1];

    auto [tx, rx] = make_unbounded_channel<Json>();
    lines_ = std::move(rx);
    reader_ = std::thread([fd = out[0], tx = std::move(tx)] {
        std::string pending;
        char buffer[4096];
        while (true) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                (void)tx.try_send(Json::parse(pending.substr(0, end), nullptr, false));
                pending.erase(0, end + 1);
            }
        }
        ::close(fd);
    });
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
}

void DriverProcess::send(const Json& command) {
    std::string line = write_json(command) + "\n";
    EXPECT_EQ(::write(stdin_fd_, line.data(), line.size()), static_cast<ssize_t>(line.size())) << "driver gone";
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

}  // namespace corvane::testing
