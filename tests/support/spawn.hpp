#pragma once
// Starting a program from a test with pipes to its standard input and output.

#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane::testing {

struct SpawnedProcess {
    pid_t pid = -1;
    int input = -1;   // the write end of its standard input
    int output = -1;  // the read end of its standard output
    int error = -1;   // the read end of its standard error, when asked for; else it shares the test's
};

enum class ChildErrors { Inherited, Piped };

// Starts argv[0] (a path) with the test's environment changed by `environment`: "NAME=value" sets a
// variable, "NAME" removes it. SIGPIPE is ignored from then on, so that a child that died fails the
// test instead of ending it. Throws when the program cannot be started.
SpawnedProcess spawn_with_pipes(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                                ChildErrors errors = ChildErrors::Inherited);

// Whether a server listens on the Unix socket at `path` (a daemon started by a test is ready).
bool unix_socket_answers(const std::string& path);

}  // namespace corvane::testing
