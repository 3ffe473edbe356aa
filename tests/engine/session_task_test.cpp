// Two real session tasks in one process (guest and host), inside the private network namespace.

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include <gtest/gtest.h>

#include "session_harness.hpp"
#include "webrtc/private_network.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Drives a guest and a host session through commands and checks what comes out the other side:
// injected input, pictures, events and final state. Most tests call start(), which builds the pair
// on the fixture's runtime and waits until both run, then send a command on one side and wait for
// its effect before sending the next. The work happens on other threads, so results are awaited
// through wait_for calls rather than read straight after a send. Two tests bend the setup instead,
// with a failing host service or a decoder that is held back.
class SessionTask : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown still runs, with sessions_
    // still null.
    void SetUp() override {
        if (!in_private_network())
            GTEST_SKIP() << "no private network namespace (" << private_network_problem() << ")";
    }

    // Throws instead of asserting because gtest's fatal assertions need a void function; gtest
    // reports the exception as a failure. The returned reference is valid until sessions_ is
    // reset.
    LiveSessions& start(LiveSessionOptions options = {}) {
        sessions_ = std::make_unique<LiveSessions>(runtime_, options);
        if (!sessions_->wait_until_running()) throw std::runtime_error("the sessions did not start");
        return *sessions_;
    }

    // Counts by variant alternative alone, so a press and its release both count: one full
    // keystroke gives two Typed calls.
    template <class V>
    static std::size_t count_calls(const std::vector<InjectorCall>& calls) {
        std::size_t n = 0;
        for (const auto& c : calls) n += std::holds_alternative<V>(c) ? 1 : 0;
        return n;
    }

    // Ends the sessions while the fixture, and so the runtime they run on, is still whole.
    void TearDown() override { sessions_.reset(); }

    // Declared before sessions_ because members are destroyed in reverse order: the sessions hold
    // on to this runtime and must go first.
    Runtime runtime_{4, 4};
    std::unique_ptr<LiveSessions> sessions_;
};

// Share of the picture's pixels within `tolerance` of the colour.
double share_of_colour(const media::RgbaPicture& picture, std::array<std::uint8_t, 3> colour, int tolerance = 40) {
    std::size_t near = 0;
    const std::size_t pixels = std::size_t(picture.width) * picture.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Four bytes per pixel; the fourth, alpha, is not compared.
        const std::uint8_t* p = &picture.rgba[i * 4];
        // The bytes are promoted to int, so a difference can go negative before abs. A pixel
        // counts when all three channels are close: with a wanted value of 100 and tolerance 40,
        // that channel may be 60 to 140.
        near += (std::abs(p[0] - colour[0]) <= tolerance && std::abs(p[1] - colour[1]) <= tolerance &&
                 std::abs(p[2] - colour[2]) <= tolerance)
                    ? 1
                    : 0;
    }
    // A picture without pixels gives 0 rather than dividing zero by zero.
    return pixels == 0 ? 0.0 : double(near) / double(pixels);
}

WireInput key(const char* code, bool down) { return WireInput::Key{code, down}; }

TEST_F(SessionTask, TheGuestSeesTheScreenControlsItChatsAndOffersText) {
    LiveSessions& s = start();
    auto picture = s.guest().frame->take();
    if (!picture) {
        // Nothing was ready to take, so wait relative to the current generation and try once more.
        ASSERT_TRUE(s.guest().wait_for_pictures(s.guest().frame->generation()));
        picture = s.guest().frame->take();
    }
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320u);
    EXPECT_EQ(picture->height, 240u);
    // The picture has been through a video codec, so colours are matched loosely and up to a fifth
    // of the pixels may differ.
    EXPECT_GT(share_of_colour(*picture, FakeScreen::colour_of(0)), 0.8);

    // The pointer lands on the captured display (320×240 at the origin).
    s.guest().send(SessionCommand::Input{WireInput::Pointer{0.5, 0.25}});
    s.guest().send(SessionCommand::Input{WireInput::Button{MouseButton::Left, true}});
    s.guest().send(SessionCommand::Input{WireInput::Button{MouseButton::Left, false}});
    s.guest().send(SessionCommand::Input{key("KeyA", true)});
    s.guest().send(SessionCommand::Input{key("KeyA", false)});
    // The key release was sent last, so once both Typed calls are in, the same list also serves to
    // check the pointer and button calls.
    auto calls = s.wait_for_input([](const auto& c) { return count_calls<Typed>(c) == 2; });
    ASSERT_TRUE(calls);
    const auto& moved = std::get<MovedTo>(calls->front());
    // Positions travel as fractions of the display: 0.5 × 320 = 160 and 0.25 × 240 = 60, with one
    // pixel allowed for rounding.
    EXPECT_NEAR(moved.position.x, 160, 1);
    EXPECT_NEAR(moved.position.y, 60, 1);
    EXPECT_EQ(count_calls<Pressed>(*calls), 2u);

    s.guest().send(SessionCommand::SendChat{"  olá, tudo bem?  "});
    s.host().send(SessionCommand::SendChat{"tudo"});
    auto on_host = s.host().events->wait_for(posted<SessionEvent::ChatReceived>());
    auto on_guest = s.guest().events->wait_for(posted<SessionEvent::ChatReceived>());
    ASSERT_TRUE(on_host && on_guest);
    // The spaces around the message are gone on arrival, while the inner ones and the accents
    // survive.
    EXPECT_EQ(session_payload<SessionEvent::ChatReceived>(*on_host)->text, "olá, tudo bem?");
    EXPECT_EQ(session_payload<SessionEvent::ChatReceived>(*on_guest)->text, "tudo");

    s.guest().send(SessionCommand::SendClipboard{"texto copiado"});
    auto offered = s.host().events->wait_for(posted<SessionEvent::ClipboardOffered>());
    ASSERT_TRUE(offered);
    EXPECT_EQ(session_payload<SessionEvent::ClipboardOffered>(*offered)->text, "texto copiado");
    // The sender learns that the text was passed on as a request, not that it was accepted.
    EXPECT_TRUE(s.guest().events->wait_for(
        notice_is("Pedido de envio de texto encaminhado; o outro computador precisa confirmar.")));

    // The limited profile shrinks the picture by 1.6 at the host's encoder.
    s.guest().send(SessionCommand::SetVideoProfile{VideoProfileKind::Limited});
    // Pictures of the old size can still arrive after the command, so the loop takes new ones
    // until one measures 320 / 1.6 = 200 by 240 / 1.6 = 150, or 20 seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool shrunk = false;
    while (!shrunk && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(s.guest().wait_for_pictures(s.guest().frame->generation()));
        if (auto p = s.guest().frame->take()) shrunk = p->width == 200 && p->height == 150;
    }
    EXPECT_TRUE(shrunk);
}

TEST_F(SessionTask, NextScreenMovesTheCaptureToTheOtherDisplay) {
    LiveSessions& s = start({.displays = 2});
    // Builds a predicate for one display. The index counts from zero, unlike the "Tela 2" in the
    // host's status text, and is captured by value because the predicate outlives this call.
    auto screen_info_is = [](std::uint32_t index) {
        return [index](const EngineEvent& e) {
            auto* info = session_payload<SessionEvent::ScreenInfo>(e);
            return info != nullptr && info->index == index && info->count == 2;
        };
    };
    // Seeing display 0 first shows where the session began, so the later report of display 1 can
    // be put down to NextScreen.
    ASSERT_TRUE(s.guest().events->wait_for(screen_info_is(0)));
    s.guest().send(SessionCommand::NextScreen{});
    ASSERT_TRUE(s.guest().events->wait_for(screen_info_is(1)));
    EXPECT_TRUE(s.host().events->wait_for([](const EngineEvent& e) {
        auto* status = session_payload<SessionEvent::ScreenStatus>(e);
        return status != nullptr && status->live && status->text == "Tela 2 (2 de 2) · 320×240 · FAKE";
    }));
    // The event can come before the first picture of the new display, so pictures are taken until
    // the second display's colour fills more than 80% of one.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool blue = false;
    while (!blue && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(s.guest().wait_for_pictures(s.guest().frame->generation()));
        if (auto p = s.guest().frame->take()) blue = share_of_colour(*p, FakeScreen::colour_of(1)) > 0.8;
    }
    EXPECT_TRUE(blue);
}

TEST_F(SessionTask, ARestingPointerIsSentAgainOnTheReliableChannel) {
    LiveSessions& s = start({.guest_manual_clock = true});
    s.guest().send(SessionCommand::Input{WireInput::Pointer{0.25, 0.5}});
    // Wait for the first move to be injected before sending keys, so that the order of the list
    // checked below is settled.
    ASSERT_TRUE(s.wait_for_input([](const auto& c) { return count_calls<MovedTo>(c) == 1; }));
    // Nothing repeats it while the guest's clock stands still.
    s.guest().send(SessionCommand::Input{key("ShiftLeft", true)});
    s.guest().send(SessionCommand::Input{key("ShiftLeft", false)});
    // The key brings the pointer's last position along, ahead of it, on the control channel.
    auto calls = s.wait_for_input([](const auto& c) { return count_calls<Typed>(c) == 2; });
    ASSERT_TRUE(calls);
    // One move from the pointer itself and one brought by the key press. The release adds none, as
    // the pointer has not moved since.
    EXPECT_EQ(count_calls<MovedTo>(*calls), 2u);
    // The list reads move, move, press, release, so the repeated position stands at index 1, ahead
    // of the key.
    EXPECT_TRUE(std::holds_alternative<MovedTo>((*calls)[1]));

    s.guest().send(SessionCommand::Input{WireInput::Pointer{0.75, 0.5}});
    // The third move is awaited before the clock advances, so the fourth comes from the settle
    // delay and not from the original send.
    ASSERT_TRUE(s.wait_for_input([](const auto& c) { return count_calls<MovedTo>(c) == 3; }));
    s.guest().advance(POINTER_SETTLE_DELAY);
    auto again = s.wait_for_input([](const auto& c) { return count_calls<MovedTo>(c) == 4; });
    ASSERT_TRUE(again);
    // 0.75 × 320 = 240: the repeat carries the newest position.
    EXPECT_NEAR(std::get<MovedTo>(again->back()).position.x, 240, 1);
}

TEST_F(SessionTask, EndingReleasesHeldInputAndLeavesNoThreadRunning) {
    LiveSessions& s = start();
    s.guest().send(SessionCommand::Input{key("ControlLeft", true)});
    s.guest().send(SessionCommand::Input{WireInput::Button{MouseButton::Right, true}});
    // Both presses must have reached the host before the end; otherwise there would be nothing
    // held to release.
    ASSERT_TRUE(s.wait_for_input([](const auto& c) { return count_calls<Typed>(c) == 1 && count_calls<Pressed>(c) == 1; }));

    s.guest().send(SessionCommand::EndByUser{});
    ASSERT_TRUE(s.guest().finished());
    ASSERT_TRUE(s.host().finished());
    // The guest sent no releases, so the second Typed and second Pressed call come from the ending
    // itself.
    auto released = s.wait_for_input([](const auto& c) { return count_calls<Typed>(c) == 2 && count_calls<Pressed>(c) == 2; });
    ASSERT_TRUE(released);
    // Searched rather than indexed, since the key and the button may be released in either order.
    EXPECT_TRUE(std::any_of(released->begin(), released->end(), [](const InjectorCall& c) {
        auto* typed = std::get_if<Typed>(&c);
        return typed != nullptr && !typed->down;
    }));
    EXPECT_TRUE(std::any_of(released->begin(), released->end(), [](const InjectorCall& c) {
        auto* pressed = std::get_if<Pressed>(&c);
        return pressed != nullptr && pressed->button == MouseButton::Right && !pressed->down;
    }));

    auto guest_end = s.guest().events->wait_for(session_ended());
    auto host_end = s.host().events->wait_for(session_ended());
    ASSERT_TRUE(guest_end && host_end);
    EXPECT_EQ(std::get<EngineEvent::SessionEnded>(guest_end->value).reason, "Sessão encerrada por você.");
    EXPECT_EQ(std::get<EngineEvent::SessionEnded>(host_end->value).reason, "Sessão encerrada.");
    EXPECT_EQ(s.guest().events->count(session_ended()), 1u);
    EXPECT_EQ(s.host().events->count(session_ended()), 1u);
    // The side that ends the session announces it once; the side that is told does not send the
    // end back.
    EXPECT_EQ(s.guest().session_ends_sent(), 1);
    EXPECT_EQ(s.host().session_ends_sent(), 0);
    EXPECT_FALSE(s.guest().busy->load());
    EXPECT_FALSE(s.host().busy->load());
    // The peers' own threads go with them; the encoder's pool threads (named after the thread that
    // first used them) belong to the codec library and stay.
    for (const char* name : {"corvane-decodificador", "corvane-entrada", "webrtcbin"})
        EXPECT_TRUE(thread_gone(name)) << name;
}

TEST_F(SessionTask, SwitchingControlOffOnTheHostReleasesKeysAndStopsTheGuest) {
    LiveSessions& s = start();
    s.guest().send(SessionCommand::Input{key("AltLeft", true)});
    ASSERT_TRUE(s.wait_for_input([](const auto& c) { return count_calls<Typed>(c) == 1; }));
    s.host().send(SessionCommand::ToggleControl{});
    // Only the press was sent, so a second Typed call has to be the release made by switching
    // control off.
    auto released = s.wait_for_input([](const auto& c) { return count_calls<Typed>(c) == 2; });
    ASSERT_TRUE(released);
    EXPECT_FALSE(std::get<Typed>(released->back()).down);
    EXPECT_TRUE(s.host().events->wait_for(notice_is("Controle remoto desligado.")));
    EXPECT_TRUE(s.host().events->wait_for(control_label_is("DESLIGADO")));
    EXPECT_TRUE(s.guest().events->wait_for(control_label_is("AGUARDANDO")));

    s.host().send(SessionCommand::ToggleControl{});
    // Control was already active once after the start, so a second match is needed to prove that
    // it came back.
    EXPECT_TRUE(s.host().events->wait_for_count(notice_is(std::string(session_text::control_active)), 2));
    EXPECT_TRUE(s.guest().events->wait_for_count(control_label_is("ATIVO"), 2));
}

TEST_F(SessionTask, APeerThatStaysUnreachableEndsBothSessionsAfterAMinute) {
    // Dropping the traffic needs the nft tool, so the test is skipped where it is missing.
    if (!nft_available()) GTEST_SKIP() << "nft is not available";
    LiveSessions& s = start({.guest_manual_clock = true, .host_manual_clock = true});
    Firewall firewall;
    ASSERT_TRUE(firewall.ok());
    // Cuts the UDP path between the peers while both session tasks keep running.
    ASSERT_TRUE(firewall.add("meta l4proto udp drop"));
    for (auto* side : {&s.guest(), &s.host()})
        ASSERT_TRUE(side->events->wait_for(connection_text_is("Conexão interrompida")));
    // Both sides have reported the interruption by now, so moving the manual clocks by the whole
    // limit ends the wait at once instead of in real time.
    s.guest().advance(PEER_LOST_LIMIT);
    s.host().advance(PEER_LOST_LIMIT);
    ASSERT_TRUE(s.guest().finished());
    ASSERT_TRUE(s.host().finished());
    const std::size_t lost = s.guest().events->count(notice_is(std::string(session_text::peer_lost))) +
                             s.host().events->count(notice_is(std::string(session_text::peer_lost)));
    // One side may reach its limit first and end the other before that one gives its own notice,
    // so one notice between them is enough.
    EXPECT_GE(lost, 1u);
    EXPECT_EQ(s.guest().events->count(session_ended()), 1u);
    EXPECT_EQ(s.host().events->count(session_ended()), 1u);
    for (const char* name : {"corvane-decodificador", "corvane-entrada", "webrtcbin"})
        EXPECT_TRUE(thread_gone(name)) << name;
}

// A fault inside the real session body (here the host's screen throws as the first offer is answered)
// still runs every end step: the service hears "session:end", so the guest's session ends too, and
// the peer connections go.
TEST_F(SessionTask, AFaultInTheSessionStillRunsTheEndSteps) {
    LiveSessionOptions options;
    options.adjust_host_services = [](SessionServices& services) {
        // The explicit return type is needed: the body only throws, so the compiler would deduce
        // void.
        services.screen_capture = []() -> std::shared_ptr<media::ScreenCapture> {
            throw std::runtime_error("falha simulada");
        };
    };
    // Built without start(), which would throw if the failing host kept the pair from running.
    sessions_ = std::make_unique<LiveSessions>(runtime_, options);
    LiveSessions& s = *sessions_;
    auto host_end = s.host().events->wait_for(session_ended());
    ASSERT_TRUE(host_end);
    EXPECT_EQ(std::get<EngineEvent::SessionEnded>(host_end->value).reason, SESSION_FAILED_TEXT);
    ASSERT_TRUE(s.host().finished());
    // Here the failing host announces the end, which is how the guest, with no fault of its own,
    // comes to finish below.
    EXPECT_EQ(s.host().session_ends_sent(), 1);
    EXPECT_FALSE(s.host().busy->load());

    ASSERT_TRUE(s.guest().finished());
    EXPECT_EQ(s.guest().events->count(session_ended()), 1u);
    EXPECT_EQ(s.host().events->count(session_ended()), 1u);
    for (const char* name : {"corvane-decodificador", "webrtcbin"}) EXPECT_TRUE(thread_gone(name)) << name;
}

// The guest's decoder thread drains its queue after the session's end and may still ask for a repaint
// then. Held inside that repaint while both sessions end and the harness goes, it finishes without
// touching anything freed (which the sanitizer run would report).
TEST_F(SessionTask, ADecoderSlowerThanTheEndReachesNothingFreed) {
    // Shared by the test and the decoder thread, with both flags guarded by the mutex: holding is
    // the test's order to stop, inside is the decoder's answer that it has.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool inside = false;
    };
    // Shared ownership, because the callback's copy must stay valid for a decoder thread that
    // outlives the harness.
    auto hold = std::make_shared<Hold>();
    LiveSessionOptions options;
    options.on_guest_repaint = [hold] {
        // Linux thread names hold 15 characters and a terminating null, so "corvane-decodificador"
        // reads back as "corvane-decodif". Repaints asked for on other threads return at once, as
        // blocking them could stall the sessions.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string_view(name).rfind("corvane-decodif", 0) != 0) return;
        std::unique_lock lock(hold->mutex);
        // Repaints before the test sets the hold, such as those during the start, pass straight
        // through.
        if (!hold->holding) return;
        hold->inside = true;
        hold->changed.notify_all();
        // Waiting gives up the mutex, which lets the test see inside and later clear holding.
        hold->changed.wait(lock, [&] { return !hold->holding; });
    };
    start(options);
    {
        std::unique_lock lock(hold->mutex);
        hold->holding = true;
        // Go on only when the decoder is known to be stopped inside the repaint; ending earlier
        // would not exercise the overlap.
        ASSERT_TRUE(hold->changed.wait_for(lock, 20s, [&] { return hold->inside; }));
    }
    // The decoder is still held here, so this returns only if ending the sessions does not wait
    // for that thread.
    sessions_.reset();
    {
        std::lock_guard lock(hold->mutex);
        hold->holding = false;
    }
    hold->changed.notify_all();
    // Once released, the decoder must leave the callback, finish its work and exit.
    EXPECT_TRUE(thread_gone("corvane-decodificador"));
}

}  // namespace
