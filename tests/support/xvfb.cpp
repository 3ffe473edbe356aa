#include "support/xvfb.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {

namespace {

// Starts one Xvfb; its display number, or empty when it ended without naming one (`pid` is then
// reaped and -1). What it wrote to its error output goes to `errors`.
std::string start_xvfb(const std::string& screen, int errors, pid_t& pid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Xvfb writes the display number it chose to fd 3.
        dup2(fds[1], 3);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        if (errors >= 0) dup2(errors, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    // Xvfb closes the pipe at once when it fails; the limit only bounds a slow start on a busy machine.
    while (poll(&pfd, 1, 60000) > 0) {
        char buf[16];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    return number;
}

std::string read_all(int fd) {
    std::string text;
    char buf[512];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height, int depth) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    char errors_path[] = "/tmp/corvane-xvfb-XXXXXX";
    const int errors = mkstemp(errors_path);
    if (errors >= 0) unlink(errors_path);
    // Servers that several test programs start at once can lose the race for a display number, and
    // such a server ends at once; another try picks the next free number.
    std::string number;
    for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) number = start_xvfb(screen, errors, pid_);
    if (number.empty()) {
        const std::string said = errors >= 0 ? read_all(errors) : std::string();
        if (errors >= 0) close(errors);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)" +
                                 (said.empty() ? std::string() : ": " + said));
    }
    if (errors >= 0) close(errors);
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace corvane::testing
