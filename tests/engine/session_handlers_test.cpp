// The session's routines one at a time: signals, peer events, commands and the supervision tick, on a
// hand-moved clock, around a lone peer or one side of a connected pair.

#include <fstream>

#include <gtest/gtest.h>

#include "engine/file_transfer_rules.hpp"
#include "support/temp_dir.hpp"
#include "session_harness.hpp"
#include "transport/peer_checks.hpp"
#include "webrtc/peer_pair.hpp"
#include "webrtc/private_network.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// The flags are positional, so reordering the fields of Permissions would silently change what the
// tests grant. Tests that need a mix spell out their own four values.
const Permissions everything{true, true, true, true};
const Permissions nothing{false, false, false, false};

// Each test gets its own runtime and drives one session at a time, either through lone(), with no
// other side, or through connected(), over a real peer connection. Events and commands are handed
// straight to the session's routines, and the checks read its shared state, its posted events and,
// when connected, what the other side recorded.
class SessionHandlers : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown still runs, with both pointers
    // null.
    void SetUp() override {
        if (!in_private_network())
            GTEST_SKIP() << "no private network namespace (" << private_network_problem() << ")";
    }

    // A connected pair whose guest (or host) side the test drives as a session; the other side records.
    LoneSession& connected(SessionRole role, Permissions permissions = everything) {
        // Failures throw instead of using ASSERT, because a fatal assertion can only return from a
        // void function and this one returns a reference.
        pair_ = std::make_unique<PeerPair>(runtime_, PeerPairOptions{});
        std::string problem;
        if (!pair_->build(&problem)) throw std::runtime_error(problem);
        pair_->start_negotiation();
        // Each side sees the connection and the three channels open in its own time, so both are
        // waited for before a session is made.
        for (Endpoint* side : {&pair_->guest(), &pair_->host()}) {
            if (!side->wait_for([](const auto& events) {
                    return has_state(events, "connected") && channel_open(events, control_label) &&
                           channel_open(events, input_label) && channel_open(events, transfer_label);
                }))
                throw std::runtime_error("the peers did not connect");
        }
        // The session is made last, on the chosen endpoint's already connected peer. It therefore
        // starts with fresh state, and a test that needs a connection state injects it with
        // state_event.
        Endpoint& own = role == SessionRole::Guest ? pair_->guest() : pair_->host();
        session_ = std::make_unique<LoneSession>(runtime_, role, permissions, own.peer);
        return *session_;
    }
    // Needs connected() first: with lone() there is no pair to return a side of.
    Endpoint& other() { return session_->shared().role == SessionRole::Guest ? pair_->host() : pair_->guest(); }

    // The texts the other side received on a channel, once there are `count` of them.
    std::vector<std::string> received(const char* label, std::size_t count) {
        std::vector<std::string> texts;
        // The list covers everything recorded since the start, so later calls in a test ask for a
        // higher count and look at the end. The result of the wait is dropped: on a timeout the
        // shorter list comes back, and the caller's comparison fails instead.
        other().wait_for([&](const auto& events) {
            texts = messages_on(events, label);
            return texts.size() >= count;
        });
        return texts;
    }

    // A second session in one test needs session_.reset() first, since the assignment builds the
    // new session before it destroys the old one.
    LoneSession& lone(SessionRole role, Permissions permissions = everything) {
        session_ = std::make_unique<LoneSession>(runtime_, role, permissions);
        return *session_;
    }

    // Makes the event a peer's message would cause, without any network. Despite the name it
    // serves the input and transfer channels too, through the label.
    static RtcEvent control(std::string text, std::string label = control_label) {
        return RtcEvent{RtcEvent::ChannelMessage{std::move(label), std::move(text)}};
    }
    static RtcEvent state_event(std::string word) { return RtcEvent{RtcEvent::ConnectionState{std::move(word)}}; }

    // The session goes first because it uses a peer that belongs to the pair.
    void TearDown() override {
        session_.reset();
        pair_.reset();
    }

    // Declared first and so destroyed last: the pair and the session are both built on this
    // runtime.
    Runtime runtime_{2, 2};
    std::unique_ptr<PeerPair> pair_;
    std::unique_ptr<LoneSession> session_;
};

// Matches notices whose text begins with the prefix; rfind from position 0 can only match at the
// start. The prefix is moved into the lambda, so the predicate may outlive the caller's string.
std::function<bool(const EngineEvent&)> notice_starts_with(std::string prefix) {
    return [prefix = std::move(prefix)](const EngineEvent& e) {
        auto* n = session_payload<SessionEvent::Notice>(e);
        return n != nullptr && n->text.rfind(prefix, 0) == 0;
    };
}

// --- signals ----------------------------------------------------------------------------------------------

TEST_F(SessionHandlers, CandidatesBeforeTheDescriptionWaitInArrivalOrderUpTo256) {
    LoneSession& s = lone(SessionRole::Host);
    // 300 candidates against a limit of 256: numbers 0 to 255 stay queued and 256 to 299 are
    // dropped. A queue that dropped its oldest entries instead would start at 44.
    for (int i = 0; i < 300; ++i) {
        Json candidate = {{"candidate", "candidate:" + std::to_string(i) + " 1 udp 1 127.0.0.1 9 typ host"},
                          {"sdpMLineIndex", 0}};
        s.run(route_signal(s.shared(), Json{{"candidate", candidate}}));
    }
    // This must be an ASSERT, since front() and back() on an empty queue are undefined.
    ASSERT_EQ(s.shared().pending_candidates.size(), PENDING_CANDIDATES_LIMIT);
    EXPECT_EQ(s.shared().pending_candidates.front()["candidate"], "candidate:0 1 udp 1 127.0.0.1 9 typ host");
    EXPECT_EQ(s.shared().pending_candidates.back()["candidate"], "candidate:255 1 udp 1 127.0.0.1 9 typ host");

    // A description that does not read leaves them queued.
    s.run(route_signal(s.shared(), Json{{"description", {{"type", "bogus"}, {"sdp", "v=0"}}}}));
    // Only the fixed start of the notice is compared; the detail after the colon is left open.
    EXPECT_TRUE(s.events().wait_for(
        notice_starts_with("Falha na negociação da sessão: a descrição SDP ou candidato ICE é inválido: ")));
    EXPECT_EQ(s.shared().pending_candidates.size(), PENDING_CANDIDATES_LIMIT);
}

TEST_F(SessionHandlers, PayloadsWithoutADescriptionOrCandidateAreIgnored) {
    LoneSession& s = lone(SessionRole::Host);
    // A signal can hold any JSON, so the handler must cope with a string and an array as well as
    // with objects that lack both keys. A null candidate counts as no candidate.
    for (const Json& payload : {Json("text"), Json::array({1, 2}), Json::object(), Json{{"candidate", nullptr}},
                                Json{{"other", 1}}})
        s.run(route_signal(s.shared(), payload));
    EXPECT_TRUE(s.shared().pending_candidates.empty());
    EXPECT_EQ(s.events().count(posted<SessionEvent::Notice>()), 0u);

    // A null description is not ignored, and a description wins over a candidate beside it.
    s.run(route_signal(s.shared(), Json{{"description", nullptr}, {"candidate", {{"candidate", "candidate:1"}}}}));
    // One notice and an empty queue show that the null description was taken as a failed
    // description and that the candidate beside it was not looked at.
    EXPECT_EQ(s.events().count(notice_starts_with("Falha na negociação da sessão: ")), 1u);
    EXPECT_TRUE(s.shared().pending_candidates.empty());
}

// --- peer events --------------------------------------------------------------------------------------------

TEST_F(SessionHandlers, ConnectionStatesScheduleRestartsOnTheGuestOnly) {
    LoneSession& guest = lone(SessionRole::Guest);
    // The clock moves only when the test moves it, so the times below can be compared exactly.
    const Instant t0 = guest.clock().now();
    guest.peer_event(state_event("disconnected"));
    // A disconnected guest plans its restart for ICE_RESTART_DELAY later, coming back cancels the
    // plan, and a failed connection makes the restart due at once.
    EXPECT_EQ(guest.shared().ice_restart_at, t0 + ICE_RESTART_DELAY);
    guest.peer_event(state_event("connected"));
    EXPECT_FALSE(guest.shared().ice_restart_at);
    EXPECT_TRUE(guest.events().wait_for(connection_text_is("Conectado")));
    guest.peer_event(state_event("failed"));
    EXPECT_EQ(guest.shared().ice_restart_at, t0);
    EXPECT_TRUE(guest.events().wait_for(notice_is(std::string(session_text::relay_retry))));
    // This guest had been connected, so the failure also starts the count towards a lost
    // connection. The host further down fails before its first connection and gets no such time.
    EXPECT_EQ(guest.shared().connection_lost_since, t0);

    session_.reset();
    LoneSession& host = lone(SessionRole::Host);
    host.peer_event(state_event("failed"));
    EXPECT_FALSE(host.shared().ice_restart_at);
    EXPECT_TRUE(host.events().wait_for(connection_text_is("Não foi possível atravessar o NAT desta rede")));
    EXPECT_TRUE(host.events().wait_for(notice_is(std::string(session_text::relay_retry))));
    // Never connected: nothing is lost yet.
    EXPECT_FALSE(host.shared().connection_lost_since);
    media::VideoControl& video = *host.shared().video_control;
    host.peer_event(state_event("connected"));
    // The first connection delivers what was sent before it: a keyframe just sent answers the request.
    EXPECT_TRUE(video.peer_keyframe_requested.exchange(false));
    // The exchange(false) calls read a flag and clear it, so each later check sees only what the
    // next event sets.
    EXPECT_FALSE(video.keyframe_requested.load());
    EXPECT_TRUE(host.events().wait_for(connection_text_is("Sua tela está sendo compartilhada")));
    // After a lost connection nothing sent meanwhile arrived: always a new keyframe.
    host.peer_event(state_event("disconnected"));
    // The same word now raises the other flag, because this session has been connected before.
    host.peer_event(state_event("connected"));
    EXPECT_TRUE(video.keyframe_requested.exchange(false));
    EXPECT_FALSE(video.peer_keyframe_requested.load());
}

TEST_F(SessionHandlers, ControlMessagesActOnlyOnTheirRole) {
    LoneSession& host = lone(SessionRole::Host);
    media::VideoControl& video = *host.shared().video_control;
    host.peer_event(control(R"({"type":"video:profile","profile":"limited"})"));
    // The profile "limited" is stored as 1 and "auto" as 0, and each change also asks for a new
    // keyframe.
    EXPECT_EQ(video.remote_profile.load(), 1);
    EXPECT_TRUE(video.keyframe_requested.exchange(false));
    // Sent on the input channel on purpose: the host acts on the message type, whichever of the
    // two channels brings it.
    host.peer_event(control(R"({"type":"video:profile","profile":"auto"})", input_label));
    EXPECT_EQ(video.remote_profile.load(), 0);
    EXPECT_TRUE(video.keyframe_requested.exchange(false));
    host.peer_event(control(R"({"type":"video:keyframe"})"));
    // The peer's request, which a keyframe sent just before answers.
    EXPECT_TRUE(video.peer_keyframe_requested.exchange(false));
    EXPECT_FALSE(video.keyframe_requested.load());

    host.peer_event(control(R"({"type":"screen:next"})"));
    // Until a display count is set there is no other display to go to, so the index stays at 0.
    EXPECT_EQ(video.display_index.load(), 0);
    // With three displays the index goes from 0 to 1, then 2, then wraps back to 0.
    host.shared().display_count = 3;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        host.peer_event(control(R"({"type":"screen:next"})"));
        seen.push_back(video.display_index.load());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));

    // Guest-only messages change nothing on the host.
    host.peer_event(control(R"({"type":"screen:info","index":1,"count":2})"));
    host.peer_event(control(R"({"type":"control:state","permitted":true,"enabled":true})"));
    // A count of zero without waiting is meaningful because the handler has finished by the time
    // peer_event returns.
    EXPECT_EQ(host.events().count(posted<SessionEvent::ScreenInfo>()), 0u);
    EXPECT_EQ(host.events().count(posted<SessionEvent::ControlStatus>()), 0u);

    session_.reset();
    LoneSession& guest = lone(SessionRole::Guest);
    // No input agent is set up on this guest, so the key message must simply be dropped. The
    // keyframe request must leave both flags alone, since the guest sends no screen.
    guest.peer_event(control(R"({"type":"input","input":{"type":"key","code":"KeyA","down":true}})"));
    guest.peer_event(control(R"({"type":"video:keyframe"})"));
    EXPECT_FALSE(guest.shared().video_control->keyframe_requested.load());
    EXPECT_FALSE(guest.shared().video_control->peer_keyframe_requested.load());
    guest.peer_event(control(R"({"type":"screen:info","index":1,"count":2})"));
    auto info = guest.events().wait_for(posted<SessionEvent::ScreenInfo>());
    ASSERT_TRUE(info);
    EXPECT_EQ(session_payload<SessionEvent::ScreenInfo>(*info)->index, 1u);
}

TEST_F(SessionHandlers, PointerPositionsFromThePeerReachTheAgentInsideTheDisplay) {
    LoneSession& host = lone(SessionRole::Host);
    // The test keeps the receiving end and so plays the input agent, reading the commands the
    // session would have it carry out.
    auto [agent_tx, agent_rx] = make_unbounded_channel<InputCommand>();
    host.shared().input_agent.emplace(agent_tx, std::make_shared<InputErrorSlot>());
    host.shared().host_control_on = true;
    struct Case {
        // The coordinates stay as text so that the parser sees exactly the digits written here,
        // including values no float can hold.
        const char* x;
        const char* y;
        float agent_x, agent_y;
    };
    // Finite values outside 0…1 pass the checks, even far beyond float's range: they go to the edge.
    for (const Case& c : {Case{"0.25", "0.75", 0.25f, 0.75f}, Case{"2.5", "-1", 1.0f, 0.0f},
                          Case{"1e300", "-1e300", 1.0f, 0.0f}, Case{"-1e-320", "1.0000001", 0.0f, 1.0f}}) {
        host.peer_event(control(std::string(R"({"type":"input","input":{"type":"pointer","x":)") + c.x + R"(,"y":)" +
                                c.y + "}}"));
        // try_recv is enough, with no wait, because the command is in the channel before
        // peer_event returns.
        auto command = agent_rx.try_recv();
        ASSERT_TRUE(command) << c.x << " " << c.y;
        const auto& pointer = std::get<InputCommand::Pointer>(command->value);
        // 1e300 must be limited to 1 while it is still a double; converting a value beyond float's
        // range first would be undefined behaviour. -1e-320 is a tiny negative number and must end
        // at 0.
        EXPECT_EQ(pointer.x, c.agent_x) << c.x;
        EXPECT_EQ(pointer.y, c.agent_y) << c.y;
    }
}

TEST_F(SessionHandlers, ControlStateOnAnyChannelSteersTheGuestsInput) {
    LoneSession& s = lone(SessionRole::Guest);
    // The first permission from the host turns input on by itself, since the user has not chosen
    // otherwise yet.
    s.peer_event(control(R"({"type":"control:state","permitted":true,"enabled":true})", input_label));
    EXPECT_TRUE(s.shared().guest_control_enabled);
    EXPECT_TRUE(s.shared().guest_input_active);
    EXPECT_TRUE(s.events().wait_for(control_label_is("ATIVO")));

    // There is no channel to send key releases on, yet the held keys must still be forgotten, or
    // they would count as pressed when control returns.
    s.shared().held_keys = {"ShiftLeft"};
    s.peer_event(control(R"({"type":"control:state","permitted":true,"enabled":false})"));
    EXPECT_FALSE(s.shared().guest_input_active);
    EXPECT_TRUE(s.shared().held_keys.empty());
    // Control that is switched off but still permitted is no refusal. The notice comes only once
    // permitted is false.
    EXPECT_EQ(s.events().count(notice_is(std::string(session_text::control_refused))), 0u);
    s.peer_event(control(R"({"type":"control:state","permitted":false,"enabled":false})"));
    EXPECT_EQ(s.events().count(notice_is(std::string(session_text::control_refused))), 1u);

    // After the user's own toggle, control coming back no longer resumes input by itself.
    s.peer_event(control(R"({"type":"control:state","permitted":true,"enabled":true})"));
    // Input is active at this point, so the toggle pauses it, and that choice must outlast the
    // host switching control off and on again below.
    s.command(SessionCommand::ToggleControl{});
    EXPECT_FALSE(s.shared().guest_input_active);
    s.peer_event(control(R"({"type":"control:state","permitted":true,"enabled":false})"));
    s.peer_event(control(R"({"type":"control:state","permitted":true,"enabled":true})"));
    EXPECT_FALSE(s.shared().guest_input_active);
    EXPECT_TRUE(s.events().wait_for(control_label_is("PAUSADO")));
}

TEST_F(SessionHandlers, ChatClipboardCodecAndFirstFrame) {
    LoneSession& s = lone(SessionRole::Guest, Permissions{true, false, false, false});
    s.peer_event(control(R"({"type":"chat:message","text":""})"));
    s.peer_event(control(R"({"type":"chat:message","text":"oi"})"));
    s.peer_event(control(R"({"type":"clipboard:offer","text":"sem permissão"})"));
    s.peer_event(control(R"({"type":"chat:message","text":)"));
    // Of the four messages only "oi" gets through: the empty chat text, the clipboard offer
    // without permission and the cut-off JSON are all dropped.
    EXPECT_EQ(s.events().count(posted<SessionEvent::ChatReceived>()), 1u);
    EXPECT_EQ(s.events().count(posted<SessionEvent::ClipboardOffered>()), 0u);

    s.peer_event(RtcEvent{RtcEvent::RemoteVideoCodec{"video/H264"}});
    s.peer_event(RtcEvent{RtcEvent::RemoteVideoCodec{"video/VP8"}});
    // The count covers every notice so far. H264 is accepted quietly, VP8 gives the one notice,
    // and the messages dropped above told the user nothing.
    EXPECT_EQ(s.events().count(posted<SessionEvent::Notice>()), 1u);
    EXPECT_TRUE(s.events().wait_for(notice_is("O outro computador enviou vídeo em video/VP8, que este cliente não exibe.")));

    // A first frame with no data (losses only) already counts.
    s.peer_event(RtcEvent{RtcEvent::VideoFrame{{}, 3}});
    EXPECT_TRUE(s.shared().remote_video_seen);
    EXPECT_EQ(s.events().count(posted<SessionEvent::RemoteVideoStarted>()), 1u);
    EXPECT_TRUE(s.events().wait_for(connection_text_is("Tela remota conectada")));
    s.peer_event(state_event("connected"));
    // Once video has been seen, "connected" shows the remote screen text again, not the plain
    // "Conectado" a guest without video gets.
    EXPECT_EQ(s.events().count(connection_text_is("Tela remota conectada")), 2u);
}

TEST_F(SessionHandlers, KeyframeRequestsForDamagedFramesNeedADecoderAndAreSpaced) {
    LoneSession& s = connected(SessionRole::Guest);
    // No decoder: nothing would use a keyframe.
    for (int i = 0; i < 5; ++i) s.peer_event(RtcEvent{RtcEvent::VideoFrame{{0, 0, 0, 1, 0x65}, 1}});
    // The queue has room for the frames below, and the test holds its other end without reading,
    // so the frames can be counted afterwards.
    auto [queue_tx, queue_rx] = make_channel<media::AccessUnit>(media::decoder_queue_capacity);
    s.shared().decoder_queue = queue_tx;
    // The steps add up. The frame at 400 ms is too soon after the request at 0, and the one at 550
    // ms is not, although it comes only 150 ms after the damaged frame before it. The interval
    // therefore runs from the last request sent, not from the last damage.
    for (auto step : {0ms, 100ms, 300ms, 150ms, 10ms}) {
        s.clock().advance(step);
        s.peer_event(RtcEvent{RtcEvent::VideoFrame{{0, 0, 0, 1, 0x65}, 1}});
    }
    // At 0, 100, 400, 550 and 560 ms: requests at 0 and 550 ms only. The frames are still queued.
    s.command(SessionCommand::SendChat{"fim"});
    // The chat message marks the end: the channel keeps order, so any further request, including
    // one from the five frames without a decoder, would arrive before it and shift the list.
    const auto texts = received(control_label, 3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], R"({"type":"video:keyframe"})");
    EXPECT_EQ(texts[1], R"({"type":"video:keyframe"})");
    EXPECT_EQ(texts[2], R"({"type":"chat:message","text":"fim"})");
    std::size_t queued = 0;
    while (queue_rx.try_recv()) ++queued;
    // Only the frames that came after the queue was set are in it. Damaged frames still go to the
    // decoder, whether or not they caused a request.
    EXPECT_EQ(queued, 5u);
}

// --- commands -------------------------------------------------------------------------------------------

TEST_F(SessionHandlers, APointerBeforeAClickGoesFastThenAgainReliablyAheadOfTheClick) {
    LoneSession& s = connected(SessionRole::Guest);
    // These flags are set directly in place of a control:state message from the host.
    s.shared().guest_control_enabled = true;
    s.shared().guest_input_active = true;
    // This position goes out at once on the input channel. The click then repeats it on the
    // control channel, because a click whose position got lost would land wherever the pointer was
    // before.
    s.command(SessionCommand::Input{WireInput::Pointer{0.5, 0.5}});
    s.command(SessionCommand::Input{WireInput::Button{MouseButton::Left, true}});
    const std::string pointer = R"({"type":"input","input":{"type":"pointer","x":0.5,"y":0.5}})";
    EXPECT_EQ(received(input_label, 1), std::vector<std::string>{pointer});
    const auto on_control = received(control_label, 2);
    EXPECT_EQ(on_control, (std::vector<std::string>{
                              pointer, R"({"type":"input","input":{"type":"button","button":"left","down":true}})"}));
    // The timer finds nothing left to send.
    EXPECT_TRUE(s.shared().pointer_deadline);
    // The click has used up the pending position but leaves the timer set. When the timer runs
    // out, resend_pointer clears the deadline and sends nothing.
    EXPECT_FALSE(s.shared().pending_pointer);
    s.run(resend_pointer(s.shared()));
    EXPECT_FALSE(s.shared().pointer_deadline);

    // Pausing releases what is held, on the control channel, before its notice and label.
    s.command(SessionCommand::Input{WireInput::Key{"ShiftLeft", true}});
    s.command(SessionCommand::ToggleControl{});
    // Five in all: the pointer, the button press, the ShiftLeft press, and then the two releases,
    // keys before buttons. A position resent by the timer would have shifted these indexes.
    const auto released = received(control_label, 5);
    ASSERT_EQ(released.size(), 5u);
    EXPECT_EQ(released[3], R"({"type":"input","input":{"type":"key","code":"ShiftLeft","down":false}})");
    EXPECT_EQ(released[4], R"({"type":"input","input":{"type":"button","button":"left","down":false}})");
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::input_paused))));
    EXPECT_TRUE(s.events().wait_for(control_label_is("PAUSADO")));
}

TEST_F(SessionHandlers, ClipboardTextsTheOtherSideCouldNotTakeWholeAreRefusedWithTheirOwnTexts) {
    LoneSession& s = connected(SessionRole::Guest);
    // {"type":"clipboard:offer","text":""} takes 36 bytes around the text.
    const std::string largest(CONTROL_MESSAGE_MAX_BYTES - 36, 'a');
    // The whole message is exactly CONTROL_MESSAGE_MAX_BYTES long, so the limit itself is still
    // allowed, and the parser on the receiving side must take it too.
    s.command(SessionCommand::SendClipboard{largest});
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::clipboard_forwarded))));
    const auto texts = received(control_label, 1);
    ASSERT_EQ(texts.size(), 1u);
    auto offer = parse_control_message(texts[0]);
    ASSERT_TRUE(offer);
    EXPECT_EQ(std::get<ControlMessage::ClipboardOffer>(offer->value).text, largest);

    // One more byte puts the message just over the limit.
    s.command(SessionCommand::SendClipboard{largest + "a"});
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::message_too_large))));
    s.command(SessionCommand::SendClipboard{std::string(CLIPBOARD_TEXT_MAX_CHARS + 1, 'a')});
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::clipboard_too_long))));
    // Escapes count: 32 000 characters that each need two bytes on the wire are refused too.
    s.command(SessionCommand::SendClipboard{std::string(33000, '"')});
    // Each quote gains a backslash, so 33000 of them take 66000 bytes plus the 36 around them. The
    // count of two also shows that the text with too many characters got its own notice and not
    // this one as well.
    EXPECT_EQ(s.events().count(notice_is(std::string(session_text::message_too_large))), 2u);
    s.command(SessionCommand::SendChat{"depois"});
    // The chat is only the second message on the channel, so nothing of the three refused texts
    // was sent, not even in part.
    EXPECT_EQ(received(control_label, 2).back(), R"({"type":"chat:message","text":"depois"})");
}

TEST_F(SessionHandlers, CommandsWithoutPermissionOrChannelSayWhy) {
    LoneSession& s = lone(SessionRole::Guest, nothing);
    s.command(SessionCommand::SendClipboard{"x"});
    // Blank text is dropped before the channel is looked at, which is why channel_connecting
    // appears once, for "oi". The clipboard text is stopped earlier still, by the permission.
    s.command(SessionCommand::SendChat{"   "});
    s.command(SessionCommand::SendChat{"oi"});
    s.command(SessionCommand::ToggleControl{});
    s.command(SessionCommand::SetMicrophone{true});
    s.command(SessionCommand::Reselect{});
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::clipboard_refused))));
    EXPECT_EQ(s.events().count(notice_is(std::string(session_text::channel_connecting))), 1u);
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::control_not_enabled))));
    // With no audio set up the request still gets an answer, so a microphone switch already turned
    // on in the window can go back to off.
    auto audio = s.events().wait_for(posted<SessionEvent::AudioState>());
    ASSERT_TRUE(audio);
    EXPECT_FALSE(session_payload<SessionEvent::AudioState>(*audio)->available);
    EXPECT_FALSE(session_payload<SessionEvent::AudioState>(*audio)->microphone);
    // Choosing the screen again belongs to the host: the guest's command leaves the flag alone,
    // while the host's sets it below even with no permission granted.
    EXPECT_FALSE(s.shared().video_control->reselect.load());

    session_.reset();
    LoneSession& host = lone(SessionRole::Host, nothing);
    host.command(SessionCommand::ToggleControl{});
    EXPECT_TRUE(host.events().wait_for(notice_is(std::string(session_text::control_refused))));
    host.command(SessionCommand::Reselect{});
    EXPECT_TRUE(host.shared().video_control->reselect.load());
}

// --- supervision ---------------------------------------------------------------------------------------------

TEST_F(SessionHandlers, TheWatchdogSpeaksOnceAfterEighteenSeconds) {
    LoneSession& s = lone(SessionRole::Guest);
    SupervisionState state{s.clock().now(), s.clock().now(), false};
    // At exactly WATCHDOG_DELAY the watchdog is still quiet; it speaks on the first tick after
    // that.
    s.clock().advance(WATCHDOG_DELAY);
    // A tick returns nothing while the session goes on, and the reason once it has to end.
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    EXPECT_EQ(s.events().count(notice_is(std::string(session_text::screen_overdue))), 0u);
    s.clock().advance(1s);
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    s.clock().advance(1s);
    // The same state object is passed to each tick, and this further tick must not repeat the
    // notice.
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    EXPECT_EQ(s.events().count(notice_is(std::string(session_text::screen_overdue))), 1u);
}

TEST_F(SessionHandlers, RestartsComeFifteenSecondsApartWithNewCredentials) {
    LoneSession& s = lone(SessionRole::Guest);
    // A restart needs something to negotiate, so the peer gets its channels, a video receiver and
    // a first offer, whose ICE credentials are compared with the new ones later.
    for (const char* label : {control_label, input_label, transfer_label})
        ASSERT_TRUE(s.run(create_data_channel(s.shared().peer, label, standard_channel_options(label))));
    ASSERT_TRUE(s.run(add_video_receive_transceiver(s.shared().peer)));
    auto first = s.run(create_local_description(s.shared().peer));
    ASSERT_TRUE(first);

    SupervisionState state{s.clock().now(), s.clock().now(), true};
    s.shared().last_ice_restart = s.clock().now();
    s.clock().advance(14900ms);
    // The restart is due now, but only 14.9 s have passed since the last one. It is put off by
    // ICE_RESTART_RETRY, not dropped, and no offer goes out.
    s.shared().ice_restart_at = s.clock().now();
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    EXPECT_EQ(s.shared().ice_restart_at, s.clock().now() + ICE_RESTART_RETRY);
    EXPECT_TRUE(s.signals().empty());

    // The retry delay takes the gap past 15 s, so this tick does restart: it clears the plan,
    // records the time and sends the offer.
    s.clock().advance(ICE_RESTART_RETRY);
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    EXPECT_FALSE(s.shared().ice_restart_at);
    EXPECT_EQ(s.shared().last_ice_restart, s.clock().now());
    const auto sent = s.signals();
    ASSERT_FALSE(sent.empty());
    const auto& offer = sent.front()["description"];
    EXPECT_EQ(offer["type"], "offer");
    // The attribute name takes 12 characters, so 20 also cover the first 8 of the credential. A
    // new ufrag is what tells the other side that ICE restarts. An SDP without the attribute makes
    // substr throw, which fails the test.
    auto ufrag = [](const std::string& sdp) { return sdp.substr(sdp.find("a=ice-ufrag:"), 20); };
    EXPECT_NE(ufrag(offer["sdp"]), ufrag((*first)["sdp"]));
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::reconnecting))));
}

TEST_F(SessionHandlers, TheTickShowsAudioAndAgentFailuresAndSwitchesTheMicrophoneOff) {
    LoneSession& s = lone(SessionRole::Host);
    auto [packets_tx, packets_rx] = make_unbounded_channel<media::AudioPacket>();
    auto control = std::make_shared<media::AudioControl>();
    control->microphone = true;
    // The session has audio here, so the AudioState events must say it is available.
    s.shared().audio.emplace(packets_tx, control);
    s.shared().microphone_on = true;
    auto [texts_tx, texts_rx] = make_unbounded_channel<std::string>();
    s.shared().audio_status = std::make_shared<AudioStatusTexts>();
    s.shared().audio_status->texts = std::move(texts_rx);
    // Both texts wait in the queue before the tick, and a single tick must show them all.
    texts_tx.try_send("O microfone não pôde ser aberto: x");
    texts_tx.try_send("O áudio recebido não pode tocar: y");
    auto [agent_tx, agent_rx] = make_unbounded_channel<InputCommand>();
    auto slot = std::make_shared<InputErrorSlot>();
    slot->store("tecla recusada");
    s.shared().input_agent.emplace(agent_tx, slot);

    SupervisionState state{s.clock().now(), s.clock().now(), false};
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    // The failure has to switch off both the session's own flag and the one shared with the audio
    // side; otherwise the two would disagree about the microphone.
    EXPECT_FALSE(s.shared().microphone_on);
    EXPECT_FALSE(control->microphone.load());
    const auto& seen = s.events().seen();
    // Collects notices and audio states in the order they were posted. The clock has not moved, so
    // no watchdog notice gets in between.
    std::vector<std::string> order;
    for (const auto& e : seen) {
        if (auto* n = session_payload<SessionEvent::Notice>(e)) order.push_back(n->text);
        if (auto* a = session_payload<SessionEvent::AudioState>(e)) {
            EXPECT_TRUE(a->available);
            EXPECT_FALSE(a->microphone);
            order.push_back("AudioState");
        }
    }
    // Each audio text is followed by the state it led to, and the agent's error comes last. Even
    // the first AudioState must show the microphone off, so it is switched off before that event
    // is posted.
    EXPECT_EQ(order, (std::vector<std::string>{"O microfone não pôde ser aberto: x", "AudioState",
                                               "O áudio recebido não pode tocar: y", "AudioState",
                                               "Controle remoto indisponível: tecla recusada"}));
    // The tick took the error out of the slot, so the next one will not show it again.
    EXPECT_FALSE(slot->take());
}

TEST_F(SessionHandlers, ALostConnectionEndsTheSessionAfterSixtySeconds) {
    LoneSession& s = lone(SessionRole::Host);
    SupervisionState state{s.clock().now(), s.clock().now(), false};
    // Only a connection that was once up can be lost, so the session has to see "connected" first.
    s.peer_event(state_event("connected"));
    s.peer_event(state_event("disconnected"));
    s.clock().advance(PEER_LOST_LIMIT - 1ms);
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    // Coming back in time forgets the loss.
    s.peer_event(state_event("connected"));
    s.peer_event(state_event("failed"));
    // Later lost states count from the first one.
    for (const char* again : {"disconnected", "failed", "closed"}) {
        // Three steps of a quarter each bring the time since "failed" to three quarters of the
        // limit. If each new lost state restarted the count, the session would not end where it
        // does below.
        s.clock().advance(PEER_LOST_LIMIT / 4);
        s.peer_event(state_event(again));
        EXPECT_FALSE(s.run(supervision_tick(s.shared(), state))) << again;
    }
    // One millisecond short of the limit since the first loss. The next step reaches it exactly,
    // and that is already enough to end the session.
    s.clock().advance(PEER_LOST_LIMIT / 4 - 1ms);
    EXPECT_FALSE(s.run(supervision_tick(s.shared(), state)));
    EXPECT_EQ(s.session_ends(), 0);
    s.clock().advance(1ms);
    auto reason = s.run(supervision_tick(s.shared(), state));
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, session_text::peer_lost_reason);
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(session_text::peer_lost))));
    // The service hears that this side ends the session.
    EXPECT_EQ(s.session_ends(), 1);
}

TEST_F(SessionHandlers, EachCaptureStartIsShownAndSteersTheAgent) {
    LoneSession& s = lone(SessionRole::Host);
    auto [agent_tx, agent_rx] = make_unbounded_channel<InputCommand>();
    s.shared().input_agent.emplace(agent_tx, std::make_shared<InputErrorSlot>());
    // This display lies to the left of the origin, hence the negative x, which has to reach the
    // agent unchanged.
    media::VideoStatus source{media::VideoStatus::Source{{"Tela principal", 0, -1920, 0, 1920, 1080, true}, "XShm", 2}};
    s.run(handle_capture_status(s.shared(), source));
    s.run(handle_capture_status(s.shared(), source));
    // The same source is reported twice and must be shown twice, not treated as a repeat. Display
    // index 0 is shown as 1, with the count of 2 behind it.
    EXPECT_EQ(s.events().count([](const EngineEvent& e) {
        auto* status = session_payload<SessionEvent::ScreenStatus>(e);
        return status != nullptr && status->live && status->text == "Tela principal (1 de 2) · 1920×1080 · XShm";
    }),
              2u);
    EXPECT_EQ(s.events().count(posted<SessionEvent::ScreenInfo>()), 2u);
    auto command = agent_rx.try_recv();
    ASSERT_TRUE(command);
    const auto& display = std::get<InputCommand::SetDisplay>(command->value).display;
    EXPECT_EQ(display, (DisplayRect{-1920, 0, 1920, 1080}));
    // This count is what screen:next wraps around on.
    EXPECT_EQ(s.shared().display_count, 2);

    // A failed capture changes the status and tells the user why, but it does not end the session.
    s.run(handle_capture_status(s.shared(), media::VideoStatus{media::VideoStatus::Failed{"sem tela"}}));
    EXPECT_TRUE(s.events().wait_for([](const EngineEvent& e) {
        auto* status = session_payload<SessionEvent::ScreenStatus>(e);
        return status != nullptr && !status->live && status->text == "Aguardando compartilhamento de tela…";
    }));
    EXPECT_TRUE(s.events().wait_for(notice_is("A sessão continua ativa, mas a tela não pôde ser capturada: sem tela")));
}

// --- file transfers -------------------------------------------------------------------------------------

TEST_F(SessionHandlers, FileOffersAndAnswersOnTheTransferChannel) {
    using M = TransferMessage;
    LoneSession& s = connected(SessionRole::Host, Permissions{true, false, true, false});
    // Messages go through the real serializer and come in as if from the peer, so the session's
    // own parsing is part of what is tested.
    auto from_peer = [&](M message) {
        s.peer_event(control(serialize_transfer_message(message).value(), transfer_label));
    };
    // The replies do cross the connection and are counted from the start of the test, so each
    // later call asks for one more and looks at the last.
    auto sent_back = [&](std::size_t count) {
        std::vector<M> messages;
        for (const auto& text : received(transfer_label, count)) messages.push_back(*parse_transfer_message(text));
        return messages;
    };
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";

    // Without the permission: the user is told, the peer is refused without a word to the user.
    s.command(SessionCommand::SendFile{"/nada/a.txt"});
    EXPECT_TRUE(s.events().wait_for(notice_is(std::string(transfer_text::files_refused))));
    from_peer(M::Start{id, "a.txt", 4});
    EXPECT_EQ(sent_back(1), (std::vector<M>{M::Reject{id}}));

    // An offer above the limit is refused too; a valid one is shown.
    s.shared().permissions.files = true;
    from_peer(M::Start{"grande", "b.txt", FILE_SIZE_LIMIT + 1});
    EXPECT_EQ(sent_back(2).back(), M(M::Reject{"grande"}));
    // The same id may be offered again, because a refused offer leaves nothing behind.
    from_peer(M::Start{id, "a.txt", 4});
    EXPECT_TRUE(s.events().wait_for(posted<SessionEvent::FileOffered>()));
    // One FileOffered in total: neither of the two refused offers was shown to the user.
    EXPECT_EQ(s.events().count(posted<SessionEvent::FileOffered>()), 1u);
    // No destination means that the user declines. The peer gets a Reject and the incoming slot is
    // free again.
    s.command(SessionCommand::DecideFile{id, std::nullopt});
    EXPECT_EQ(sent_back(3).back(), M(M::Reject{id}));
    EXPECT_FALSE(s.shared().transfers.incoming.current());

    // Answers reach the waiting sender of their id only.
    auto [waiter, answer] = make_oneshot<bool>();
    // The waiter is put in by hand, in place of a sending task that waits for its answer.
    s.shared().transfers.waiters.emplace("espera", std::move(waiter));
    from_peer(M::Accept{"outro"});
    EXPECT_FALSE(answer.try_recv());
    from_peer(M::Accept{"espera"});
    EXPECT_EQ(answer.try_recv(), std::optional<bool>(true));
    // An answer uses up its waiter, so a second one for the same id would find nobody waiting.
    EXPECT_TRUE(s.shared().transfers.waiters.empty());
}

TEST_F(SessionHandlers, AFileTheOtherSideGaveUpIsReportedOnceWhoeverIsDoneWithIt) {
    using M = TransferMessage;
    LoneSession& s = connected(SessionRole::Guest);
    auto from_peer = [&](M message) {
        s.peer_event(control(serialize_transfer_message(message).value(), transfer_label));
    };
    // Registers an outgoing file and keeps a share of its state, so the test can still look at it
    // after the session has dropped its entry.
    auto outgoing = [&](const std::string& id) {
        auto state = std::make_shared<OutgoingFileState>();
        s.shared().transfers.outgoing.emplace(id, state);
        return state;
    };
    auto detail_is = [](std::string text) {
        return [text](const EngineEvent& e) {
            auto* d = session_payload<SessionEvent::DetailText>(e);
            return d != nullptr && d->text == text;
        };
    };
    const auto not_saved = notice_is(std::string(transfer_text::not_saved_there));

    // Still waiting for its answer: a plain refusal, for the sending task to report.
    auto [waiter, answer] = make_oneshot<bool>();
    s.shared().transfers.waiters.emplace("espera", std::move(waiter));
    auto waiting = outgoing("espera");
    from_peer(M::Reject{"espera"});
    EXPECT_EQ(answer.try_recv(), std::optional<bool>(false));
    // The answer alone carries this refusal. Marking the file as given up too would let it be
    // reported twice.
    EXPECT_FALSE(waiting->given_up());

    // Still being sent: the sending task stops at its next chunk and reports it.
    auto sending = outgoing("enviando");
    from_peer(M::Reject{"enviando"});
    EXPECT_TRUE(sending->given_up());

    // Already reported as sent: the session reports it, once.
    auto sent = outgoing("enviado");
    // True means the file was finished before the other side gave it up, so the sending task has
    // nothing more to report and a later Reject is left to the session.
    EXPECT_TRUE(sent->finish_sent([] {}));
    from_peer(M::Reject{"enviado"});
    // The first Reject removed the entry, so the second finds nothing and must stay silent.
    from_peer(M::Reject{"enviado"});
    ASSERT_TRUE(s.events().wait_for(not_saved));
    EXPECT_TRUE(s.events().wait_for(detail_is("Pronto")));
    // This also covers the first two files: the session itself said nothing about them, as their
    // sending tasks do that.
    EXPECT_EQ(s.events().count(not_saved), 1u);
    EXPECT_TRUE(s.shared().transfers.outgoing.empty());
    EXPECT_TRUE(s.shared().transfers.waiters.empty());
}

// The stack never refuses a send: without the pause, a 20 MiB file would be queued whole at once.
TEST_F(SessionHandlers, AFileGoesOutWithNoMoreQueuedThanThePauseLimitAndOneChunk) {
    LoneSession& s = connected(SessionRole::Guest);
    // The other side only counts what arrives, so it need not keep the text of a whole file.
    other().count_messages_only();
    TempDir dir;
    const auto path = dir.path() / "limite.bin";
    std::ofstream(path).close();
    // Growing an empty file gives the full size without writing the data here. It is exactly
    // FILE_SIZE_LIMIT, so this also shows that the limit itself may be sent.
    std::filesystem::resize_file(path, FILE_SIZE_LIMIT);
    auto channel = s.shared().peer.open_channels->find(transfer_label);
    ASSERT_TRUE(channel);

    s.command(SessionCommand::SendFile{path});
    // The waiter is there as soon as the command returns, and its key is the id made for this
    // transfer, which the answer below must carry.
    ASSERT_EQ(s.shared().transfers.waiters.size(), 1u);
    const std::string id = s.shared().transfers.waiters.begin()->first;
    // The acceptance is injected on this side, because the other endpoint only records and would
    // not answer.
    s.peer_event(control(serialize_transfer_message(TransferMessage::Accept{id}).value(), transfer_label));

    const auto sent = [](const EngineEvent& e) {
        auto* d = session_payload<SessionEvent::DetailText>(e);
        return d != nullptr && d->text == "Enviado · limite.bin";
    };
    // Base64 turns every 3 bytes into 4 characters, so this is the size of a full chunk's message
    // with its id and JSON around it.
    const std::size_t chunk_message = serialize_transfer_message(
        TransferMessage::Chunk{id, std::string(FILE_CHUNK_BYTES / 3 * 4, 'A')}).value().size();
    std::uint64_t most_queued = 0;
    // Real time, not the session's hand-moved clock, because the data really crosses the
    // connection.
    const auto give_up = std::chrono::steady_clock::now() + 180s;
    // The one-millisecond wait also sets the pace at which the channel's queue is measured.
    while (!s.events().wait_for(sent, 1ms)) {
        most_queued = std::max(most_queued, buffered_amount(*channel));
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the file was not sent; most queued " << most_queued;
    }
    // The sender may find the queue right at the pause limit and still add one chunk, so the bound
    // is the sum of the two.
    EXPECT_LE(most_queued, TRANSFER_HIGH_WATER + chunk_message);
    // The whole file arrived: every chunk's data, and more for the messages around it.
    EXPECT_TRUE(other().wait_for_message_bytes(FILE_SIZE_LIMIT / 3 * 4, 60s));
}

}  // namespace
