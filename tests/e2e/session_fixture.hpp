#pragma once
// A real session between two engine drivers through the local signalling service, the host's screen an
// Xvfb of the test's own, everything inside the test's private network namespace with ICE on loopback
// addresses: the guest on 127.0.0.1, the host on 127.0.0.2 (and more when a test asks).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// GoogleTest before Xlib, whose macros (None, Bool, …) would break it.
#include <gtest/gtest.h>

#include "driver_process.hpp"
#include "support/temp_dir.hpp"
#include "transport/signal_service_process.hpp"
#include "webrtc/private_network.hpp"

#include "media/x11_test_screen.hpp"

namespace corvane::testing {

// A picture the guest decoded, read back from the driver's file.
struct SavedPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pictures = 0;  // how many the guest had decoded when it was taken
    std::vector<std::uint8_t> rgb;

    // The colour at (x, y) as 0xRRGGBB.
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const;
};

// True when every channel of the two colours differs by at most `tolerance`.
bool close_colours(std::uint32_t a, std::uint32_t b, int tolerance = 40);

struct HostPointer {
    int x = 0;
    int y = 0;
    unsigned mask = 0;  // buttons and modifiers held
};

class SessionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts both drivers and a session with these permissions; returns once both sides show control
    // active and the guest has its first picture.
    void start_session(const Json& permissions, std::vector<std::string> host_addresses = {"127.0.0.2"});

    // The next "Session" line of the driver whose payload has `kind` and, when given, matches.
    Json session_line(DriverProcess& side, const std::string& kind, const std::function<bool(const Json&)>& match = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::size_t count_lines(DriverProcess& side, const std::string& event);

    // The guest's newest picture; with `newer_than`, waits until one decoded after that count.
    std::optional<SavedPicture> guest_picture(std::uint64_t newer_than = 0,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the guest's picture satisfies `ready`.
    std::optional<SavedPicture> guest_picture_until(const std::function<bool(const SavedPicture&)>& ready,
                                                    std::chrono::milliseconds limit = std::chrono::seconds(20));

    HostPointer host_pointer();
    // Waits until the host's pointer satisfies `ready`.
    bool host_pointer_until(const std::function<bool(const HostPointer&)>& ready,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True once no key of the host's X server is held down.
    bool host_keys_released(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Threads of the driver whose name begins with `name` (of which the system keeps 15 bytes).
    static std::size_t driver_threads(const DriverProcess& driver, const std::string& name);
    // Waits until the driver has at most `count` such threads.
    static bool driver_threads_down_to(const DriverProcess& driver, const std::string& name, std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The service's client ids of the host's registration and of the guest's connect attempt.
    std::uint64_t host_client();
    std::uint64_t guest_client();

    media::testing::ColouredScreen screen;  // first: the drivers take its DISPLAY
    SignalServiceProcess service;
    TempDir host_dir;
    TempDir guest_dir;
    TempDir files;
    std::optional<DriverProcess> host;
    std::optional<DriverProcess> guest;
    int saved_frames_ = 0;
};

}  // namespace corvane::testing
