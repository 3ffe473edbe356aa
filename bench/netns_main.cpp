// The main() of the benchmark programs that run peers: the process moves into a private network
// namespace (as root, or through a user namespace) before anything else starts.

#include <benchmark/benchmark.h>

#include "webrtc/private_network.hpp"

int main(int argc, char** argv) {
    corvane::testing::enter_private_network();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
