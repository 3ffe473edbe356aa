/*
 * Runs the engine driver as a child and turns its output and error streams into queues a test can
 * wait on. Two threads split the streams into lines and push them into unbounded channels, so the
 * child does not stall on a full pipe while the test is busy elsewhere. Event lines move into the
 * history as wait_for takes them, and one that was passed over is found again only there.
 * Destruction closes the input, waits for the exit, and then joins the threads.
 */
#include "driver_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "support/spawn.hpp"

namespace corvane::testing {

DriverProcess::DriverProcess(const std::filesystem::path& data, const std::string& name,
                             const std::string& signal_url, const std::vector<std::string>& options,
                             const std::vector<std::string>& environment) {
    std::vector<std::string> argv{CORVANE_ENGINE_DRIVER, "--data", data.string(), "--name", name};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> variables{"CORVNE_SIGNAL_URL=" + signal_url};
    variables.insert(variables.end(), environment.begin(), environment.end());
    const auto process = spawn_with_pipes(argv, variables, ChildErrors::Piped);
    pid_ = process.pid;
    stdin_fd_ = process.input;

    auto [tx, rx] = make_unbounded_channel<Json>();
    lines_ = std::move(rx);
    reader_ = std::thread([fd = process.output, tx = std::move(tx)] {
        // Parsing does not throw: a malformed line is queued as a discarded value, which wait_for
        // records but cannot match.
        read_lines(fd, [&tx](std::string line) { (void)tx.try_send(Json::parse(line, nullptr, false)); });
    });
    auto [err_tx, err_rx] = make_unbounded_channel<std::string>();
    complaints_ = std::move(err_rx);
    error_reader_ = std::thread([fd = process.error, tx = std::move(err_tx)] {
        read_lines(fd, [&tx](std::string line) { (void)tx.try_send(std::move(line)); });
    });
}

// A read may hold several lines or part of one, so the unfinished tail waits in `pending`: "a\nb"
// followed by "c\n" gives "a" and "bc". A tail with no line end is dropped when the stream ends.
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
    ::close(stdin_fd_);  // end of input: the driver leaves (after its start-up load of the WebRTC stack)
    int status = 0;
    // 6000 polls of 10 ms give the driver about 60 s to leave.
    for (int i = 0; i < 6000; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The id is reset to -1 once the child is reaped, so a positive one here means it was not.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        ADD_FAILURE() << "the driver did not leave at the end of its input";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "driver status " << status;
    }
    // The readers stop only when their pipes end, so joining before the child is gone could block
    // for good.
    reader_.join();
    error_reader_.join();
}

void DriverProcess::send(const Json& command) { send_lines(write_json(command)); }

void DriverProcess::send_lines(const std::string& text) {
    std::string lines = text + "\n";
    EXPECT_EQ(::write(stdin_fd_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size())) << "driver gone";
}

std::string DriverProcess::next_complaint(std::chrono::milliseconds limit) {
    // One deadline covers the whole call, so skipped warnings do not extend it.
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
        // Recorded before the match is tried, so the history also holds lines that were passed
        // over.
        history_.push_back(*line);
        if (line->is_object() && line->value("event", "") == event && (!match || match(*line))) return *line;
    }
}

Json DriverProcess::seen_or_wait_for(std::string_view event, const std::function<bool(const Json&)>& match) {
    // The history is not consumed, so repeated calls can return the same line. A caller after a
    // newer event needs a match that rules out the old one.
    for (const auto& line : history_) {
        if (line.is_object() && line.value("event", "") == event && (!match || match(line))) return line;
    }
    return wait_for(event, match);
}

}  // namespace corvane::testing
