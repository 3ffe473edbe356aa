#pragma once
// A helper program run as a child process whose standard output is one JSON value.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace corvane {

inline constexpr std::chrono::milliseconds HELPER_PROGRAM_LIMIT{45000};
inline constexpr std::chrono::milliseconds HELPER_PROGRAM_POLL{200};

// Runs `argv` (argv[0] searched on PATH) with standard input and standard error on the null device,
// reading its standard output while it runs. Gives what it printed once it has ended, whatever its
// exit code. None when it cannot be started, when waiting fails or when it still runs `limit` after
// its start: it is then killed, with any process it started, at the latest one poll interval after
// the limit.
std::optional<std::string> run_helper_program(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds limit = HELPER_PROGRAM_LIMIT);

// The printed text as one JSON value: valid UTF-8, trimmed of white space, every byte-order mark at
// its start removed, then exactly one value nested at most 128 levels deep. Null for anything else.
Json helper_output_json(std::string_view output);

// Both steps: null when the program gives nothing usable.
Json run_json_helper(const std::vector<std::string>& argv, std::chrono::milliseconds limit = HELPER_PROGRAM_LIMIT);

}  // namespace corvane
