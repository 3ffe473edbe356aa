// A whole session between two engine drivers: the host's Xvfb screen reaches the guest, the guest's
// pointer, buttons and keys reach the host's X server, chat, clipboard, profile and screen changes
// travel, and every way a session ends ends both sides once with nothing left held or running.

#include "session_fixture.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Sends JSON commands to two driver processes and checks the effects from outside: pictures
// through files the guest saves, input through the host's X server, and messages through the
// drivers' event lines. Windows and monitors are set up before start_session, and the checks wait
// with a limit because the drivers run on their own. The parameterised test runs one body for each
// way of ending and compares thread counts taken during the session with those left afterwards.
const Json all_but_files = {{"control", true}, {"audio", false}, {"clipboard", true}, {"files", false}};

// Any two of these differ by more than the default tolerance of 40 in some channel, so lossy video
// cannot pass one for another: red and blue are 0xD0 - 0x20 = 176 apart in the red channel.
constexpr unsigned long red = 0xD02020, green = 0x20B040, blue = 0x2040D0, white = 0xF0F0F0;

TEST_F(SessionEndToEnd, TheGuestSeesTheHostsScreenAndWorksOnIt) {
    const int w = media::testing::ColouredScreen::width, h = media::testing::ColouredScreen::height;
    screen.add_window(0, 0, w / 2, h / 2, red);
    screen.add_window(w / 2, 0, w / 2, h / 2, green);
    screen.add_window(0, h / 2, w / 2, h / 2, blue);
    const Window typing = screen.add_window(w / 2, h / 2, w / 2, h / 2, white);
    Display* x = screen.connection();
    XSelectInput(x, typing, KeyPressMask);
    // The pointer is later moved over the green quarter, so the typed key reaches this window only
    // because it holds the input focus.
    XSetInputFocus(x, typing, RevertToParent, CurrentTime);
    XSync(x, False);
    start_session(all_but_files);

    // The pattern, tolerant of what the codec loses at the edges.
    auto picture = guest_picture_until([&](const SavedPicture& p) {
        // Samples the centre of each quarter, as far as possible from the borders where colours
        // bleed.
        return p.width == std::uint32_t(w) && close_colours(p.at(w / 4, h / 4), red) &&
               close_colours(p.at(3 * w / 4, h / 4), green) && close_colours(p.at(w / 4, 3 * h / 4), blue) &&
               close_colours(p.at(3 * w / 4, 3 * h / 4), white);
    });
    ASSERT_TRUE(picture) << "the guest never showed the host's pattern";
    EXPECT_EQ(picture->height, std::uint32_t(h));

    // Coordinates are fractions of the screen: on 1280×800 this is pixel (640, 200). The check
    // allows one pixel for rounding.
    guest->send({{"command", "pointer"}, {"x", 0.5}, {"y", 0.25}});
    EXPECT_TRUE(host_pointer_until([&](const HostPointer& p) { return std::abs(p.x - w / 2) <= 1 && std::abs(p.y - h / 4) <= 1; }));
    guest->send({{"command", "button"}, {"button", "left"}, {"down", true}});
    // The press must be seen before the release is sent, since polling the pointer state could
    // miss a quick click altogether.
    EXPECT_TRUE(host_pointer_until([](const HostPointer& p) { return (p.mask & Button1Mask) != 0; }));
    guest->send({{"command", "button"}, {"button", "left"}, {"down", false}});
    EXPECT_TRUE(host_pointer_until([](const HostPointer& p) { return (p.mask & Button1Mask) == 0; }));

    guest->send({{"command", "key"}, {"code", "KeyA"}, {"down", true}});
    guest->send({{"command", "key"}, {"code", "KeyA"}, {"down", false}});
    XEvent event{};
    // XCheckWindowEvent does not block, so it is polled; the event stays queued after the key is
    // released.
    const bool typed = eventually([&] { return XCheckWindowEvent(x, typing, KeyPressMask, &event) == True; });
    ASSERT_TRUE(typed) << "no key reached the host's window";
    // Index 0 is the keysym without Shift, hence the lower-case a.
    EXPECT_EQ(XLookupKeysym(&event.xkey, 0), static_cast<KeySym>(XK_a));

    guest->send({{"command", "chat"}, {"text", "Bom dia"}});
    host->send({{"command", "chat"}, {"text", "Olá, pode começar"}});
    EXPECT_EQ(session_line(*host, "ChatReceived")["text"], "Bom dia");
    EXPECT_EQ(session_line(*guest, "ChatReceived")["text"], "Olá, pode começar");
    guest->send({{"command", "clipboard"}, {"text", "senha do wifi: 1234"}});
    EXPECT_EQ(session_line(*host, "ClipboardOffered")["text"], "senha do wifi: 1234");

    // The limited profile reaches the host's encoder: the picture shrinks by 1.6.
    guest->send({{"command", "videoProfile"}, {"profile", "limited"}});
    // 1280 / 1.6 = 800 and 800 / 1.6 = 500.
    EXPECT_TRUE(guest_picture_until([](const SavedPicture& p) { return p.width == 800 && p.height == 500; }));
}

TEST_F(SessionEndToEnd, NextScreenSwitchesBetweenTwoMonitors) {
    screen.add_window(0, 0, 640, 800, red);
    screen.add_window(640, 0, 640, 800, blue);
    screen.set_monitor("DIREITA", 640, 0, 640, 800);
    start_session(all_but_files);
    // The defaults -1 and 0 make a line that lacks either member fail to match.
    auto info_is = [](int index) {
        return [index](const Json& s) { return s.value("index", -1) == index && s.value("count", 0) == 2; };
    };
    // The first one may have come while the session started.
    guest->seen_or_wait_for("Session", [&](const Json& l) {
        return l["session"].value("kind", "") == "ScreenInfo" && info_is(0)(l["session"]);
    });
    guest->send({{"command", "nextScreen"}});
    session_line(*guest, "ScreenInfo", info_is(1));
    // The text counts from one, so index 1 reads as 2 of 2.
    session_line(*host, "ScreenStatus", [](const Json& s) { return s.value("text", "") == "DIREITA (2 de 2) · 640×800 · XShm"; });
    // Blue fills only the right half, so its colour at the centre proves that the picture moved,
    // not just that it shrank.
    EXPECT_TRUE(guest_picture_until([](const SavedPicture& p) {
        return p.width == 640 && p.height == 800 && close_colours(p.at(320, 400), blue);
    }));
    // With two screens, going on from the last one wraps round to index 0.
    guest->send({{"command", "nextScreen"}});
    session_line(*guest, "ScreenInfo", info_is(0));
    EXPECT_TRUE(guest_picture_until([](const SavedPicture& p) { return p.width == 1280; }));
}

// Each way a session ends, and the reason each side shows.
struct EndPath {
    // Selects the branch in the test body and also names the test case. A new name needs its own
    // branch there, or nothing ends the session and the waits run out.
    const char* name;
    const char* guest_reason;
    const char* host_reason;
};

class SessionEnds : public SessionEndToEnd, public ::testing::WithParamInterface<EndPath> {};

TEST_P(SessionEnds, BothSidesEndOnceWithNothingHeldOrRunning) {
    start_session(all_but_files);
    // Something held at the moment of the end.
    guest->send({{"command", "key"}, {"code", "ShiftLeft"}, {"down", true}});
    guest->send({{"command", "button"}, {"button", "right"}, {"down", true}});
    // Without proof that both are down on the host, the release check after the end could pass on
    // input that never arrived.
    ASSERT_TRUE(host_pointer_until([](const HostPointer& p) { return (p.mask & Button3Mask) && (p.mask & ShiftMask); }));

    // The pixel-conversion and encoder pools are the process's and keep the name of the thread that
    // started them; the session's own threads are one each.
    const std::size_t decoders = driver_threads(*guest, "corvane-decodificador");
    const std::size_t video = driver_threads(*host, "corvane-video");
    // Both counts must be at least 1 because one is subtracted from each below: 0 - 1 in
    // std::size_t wraps to the largest value, and the check would then accept any number of
    // threads.
    ASSERT_GE(decoders, 1u);
    ASSERT_GE(video, 1u);

    const std::string path = GetParam().name;
    if (path == "user") {
        guest->send({{"command", "endSession"}});
    } else if (path == "peer") {
        host->send({{"command", "endSession"}});
    } else if (path == "service") {
        // Here the test plays the service's part and tells both sides itself.
        service.send_to(host_client(), {{"type", "session:ended"}});
        service.send_to(guest_client(), {{"type", "session:ended"}});
    } else if (path == "guest signalling") {
        service.control({{"cmd", "drop"}, {"client", guest_client()}});
    } else if (path == "host signalling") {
        service.control({{"cmd", "drop"}, {"client", host_client()}});
    }
    EXPECT_EQ(guest->wait_for("SessionEnded")["reason"], GetParam().guest_reason);
    EXPECT_EQ(host->wait_for("SessionEnded")["reason"], GetParam().host_reason);
    guest->seen_or_wait_for("GuestFinished");

    EXPECT_TRUE(host_keys_released()) << "a key or button stayed held on the host";
    for (const char* name : {"corvane-entrada", "webrtcbin"}) EXPECT_TRUE(driver_threads_down_to(*host, name, 0)) << name;
    EXPECT_TRUE(driver_threads_down_to(*guest, "webrtcbin", 0));
    // Only the session's own thread has to go: if 5 were counted during the session, 4 may remain.
    EXPECT_TRUE(driver_threads_down_to(*guest, "corvane-decodificador", decoders - 1));
    EXPECT_TRUE(driver_threads_down_to(*host, "corvane-video", video - 1));
    // Counted last, so a second end reported while the threads wind down has had time to appear.
    EXPECT_EQ(count_lines(*guest, "SessionEnded"), 1u);
    EXPECT_EQ(count_lines(*host, "SessionEnded"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, SessionEnds,
    ::testing::Values(EndPath{"user", "Sessão encerrada por você.", "Sessão encerrada."},
                      EndPath{"peer", "Sessão encerrada.", "Sessão encerrada por você."},
                      EndPath{"service", "Sessão encerrada.", "Sessão encerrada."},
                      // The service tells the other side when one side's connection drops.
                      EndPath{"guest signalling", "A conexão com o serviço Corvane foi encerrada.", "Sessão encerrada."},
                      EndPath{"host signalling", "Sessão encerrada.", "A conexão com o serviço Corvane foi encerrada."}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "guest signalling"
        // becomes "guest_signalling".
        std::string name = info.param.name;
        for (auto& c : name)
            if (c == ' ') c = '_';
        return name;
    });

}  // namespace
