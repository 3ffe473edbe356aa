#include <gtest/gtest.h>

#include "webrtc/private_network.hpp"

int main(int argc, char** argv) {
    corvane::testing::enter_private_network();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
