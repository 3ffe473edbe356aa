// The main of the benchmark programs that run ICE: the whole process moves into a private network
// namespace with only loopback up before anything else starts (the benchmarks skip without one).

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
