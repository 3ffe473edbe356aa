// Two real peers in one process, inside a private network namespace, with ICE also kept on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>

#include "webrtc/gst_peer.hpp"
#include "webrtc/h264_frames.hpp"
#include "webrtc/peer_pair.hpp"
#include "webrtc/private_network.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// Keeps the order of arrival and any repeats. Tests use the size as a progress count and compare
// the whole list with what was sent.
std::vector<std::vector<std::uint8_t>> received_frames(const std::vector<RtcEvent>& events) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& e : events)
        if (auto* frame = e.get_if<RtcEvent::VideoFrame>()) frames.push_back(frame->data);
    return frames;
}

// The pointers lead into the given vector, so it has to outlive the result. The tests therefore
// copy an endpoint's events into a local before calling this, or use the result only inside a
// wait_for condition.
std::vector<const RtcEvent::RemoteAudio*> received_audio(const std::vector<RtcEvent>& events) {
    std::vector<const RtcEvent::RemoteAudio*> out;
    for (const auto& e : events)
        if (auto* audio = e.get_if<RtcEvent::RemoteAudio>()) out.push_back(audio);
    return out;
}

// The text has to match in full, so a test that uses this also fixes the exact wording of the
// message.
bool has_error(const std::vector<RtcEvent>& events, const std::string& text) {
    for (const auto& e : events)
        if (auto* error = e.get_if<RtcEvent::Error>(); error && error->text == text) return true;
    return false;
}

// Looks for one frame by its bytes, for tests where some frames never leave and a count would not
// tell which one came.
bool frame_arrived(const std::vector<RtcEvent>& events, const std::vector<std::uint8_t>& data) {
    for (const auto& e : events)
        if (auto* frame = e.get_if<RtcEvent::VideoFrame>(); frame && frame->data == data) return true;
    return false;
}

// Holds one runtime and at most one pair of peers per test. A test calls connect, which builds the
// pair through start and waits until both sides can talk, and then drives the peers' tasks from
// the test thread through block. Conditions are checked against the events each endpoint has
// collected, with wait_for, because these arrive on their own time.
class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but gtest still calls TearDown, where
        // resetting the empty pointer does nothing.
        if (!in_private_network())
            GTEST_SKIP() << "no private network namespace (" << private_network_problem()
                         << "); the peers run ICE only inside one";
    }

    // Builds the pair and starts the negotiation without waiting for its outcome. Problems are
    // thrown, since a function that returns a reference cannot use the ASSERT macros; gtest
    // reports the exception as a failure of the test.
    PeerPair& start(PeerPairOptions options = {}) {
        pair_ = std::make_unique<PeerPair>(runtime_, std::move(options));
        std::string problem;
        if (!pair_->build(&problem)) throw std::runtime_error(problem);
        pair_->start_negotiation();
        return *pair_;
    }

    PeerPair& connect(PeerPairOptions options = {}) {
        PeerPair& pair = start(std::move(options));
        // Each side reaches this state at its own moment: one may see all channels open while the
        // other is still opening them. Both have to report "connected" and the three channels, or
        // a test that sends at once from the slower side would find its channel closed.
        for (Endpoint* side : {&pair.guest(), &pair.host()}) {
            const bool ready = side->wait_for([](const auto& events) {
                return has_state(events, "connected") && channel_open(events, control_label) &&
                       channel_open(events, input_label) && channel_open(events, transfer_label);
            });
            if (!ready) throw std::runtime_error("the peers did not connect");
        }
        return pair;
    }

    // Runs a task on the fixture's runtime and holds the test thread until the result is there, so
    // a test reads as a plain sequence of steps.
    template <class T>
    T block(Task<T> task) {
        return block_on(runtime_, std::move(task));
    }

    // Drops the pair while the runtime its tasks run on still exists.
    void TearDown() override { pair_.reset(); }

    // Declared before the pair so that it is destroyed after it.
    Runtime runtime_{2};
    std::unique_ptr<PeerPair> pair_;
};

// Calls the peer's operations in a state where no description exists yet. Each one has to come
// back with its own kind of error, and the peer must stay usable for the calls that follow.
TEST_F(Loopback, APeerBeforeAnyNegotiation) {
    // This peer is built directly, without a PeerPair, so the test also closes it itself at the
    // end.
    auto built = block(build_rtc_peer(SessionRole::Guest, {{{"turn:127.0.0.1:3478"}, std::nullopt, std::nullopt}},
                                       RtcPeerOptions{{"127.0.0.1"}}));
    ASSERT_TRUE(built) << format_rtc_error(built.error());
    RtcPeer& peer = *built;
    EXPECT_EQ(peer.role, SessionRole::Guest);

    auto local = block(serialize_local_description(peer));
    ASSERT_FALSE(local);
    EXPECT_EQ(format_rtc_error(local.error()), "erro WebRTC: descrição local ausente");
    EXPECT_FALSE(block(remote_description(peer)));
    // The negative line index makes the signal itself invalid, so the error is InvalidSignal and
    // not one from the stack.
    auto candidate = block(add_remote_candidate(peer, Json{{"candidate", "candidate:1"}, {"sdpMLineIndex", -1}}));
    ASSERT_FALSE(candidate);
    EXPECT_TRUE(candidate.error().is<RtcError::InvalidSignal>());

    auto first = block(add_audio_track(peer));
    auto second = block(add_audio_track(peer));
    ASSERT_TRUE(first && second);
    // Only the difference is checked: the absolute numbers depend on how many tracks earlier tests
    // in the same process have made.
    EXPECT_EQ(second->ssrc, first->ssrc + 1);
    EXPECT_EQ(first->mime, "audio/opus");
    // Nothing negotiated yet: the track finds no codec (the text names H.264 for audio too).
    const std::vector<std::uint8_t> packet{0xFC, 0x01};
    auto written = block(write_track_sample(*first, packet, 20ms));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().is<RtcError::H264NotNegotiated>());
    // Zero means that no payload type is known. The failed write must leave it so, for the next
    // write to look again.
    EXPECT_EQ(first->payload_type->load(), 0);

    auto created = block(create_data_channel(peer, control_label, {}));
    ASSERT_TRUE(created);
    // The channel has been created but cannot open without a connection, and a send has to tell
    // the two apart: ChannelNotOpen, although the label exists.
    auto early = block(send_channel_text(peer, control_label, "{}"));
    ASSERT_FALSE(early);
    EXPECT_TRUE(early.error().is<RtcError::ChannelNotOpen>());
    block(close_rtc_peer(peer));
}

// Checks the negotiated texts after a full connection with audio: the shape of the candidates, the
// guest's offer, the host's answer, and that this answer ended up as the guest's remote
// description.
TEST_F(Loopback, OfferAnswerAndCandidatesCarryTheProgramsChoices) {
    PeerPairOptions options;
    options.audio = true;
    PeerPair& pair = connect(options);

    const auto candidates = pair.guest().local_candidates();
    ASSERT_FALSE(candidates.empty());
    for (const auto& candidate : candidates) {
        EXPECT_TRUE(candidate["candidate"].get<std::string>().starts_with("candidate:")) << candidate.dump();
        EXPECT_NE(candidate["candidate"].get<std::string>().find(" 127.0.0.1 "), std::string::npos);
        EXPECT_EQ(candidate["sdpMid"], "");
        EXPECT_EQ(candidate["sdpMLineIndex"], 0);
        // The two absent values differ in form: usernameFragment is written as null, whereas url
        // must not appear as a key at all.
        EXPECT_TRUE(candidate["usernameFragment"].is_null());
        EXPECT_FALSE(candidate.contains("url"));
    }

    const Json& offer = pair.guest().offers_sent.at(0);
    EXPECT_EQ(offer["type"], "offer");
    const std::string offer_sdp = offer["sdp"];
    for (const char* line : {"a=rtpmap:102 H264/90000", "a=rtpmap:127 H264/90000", "a=rtpmap:111 OPUS/48000/2",
                             "a=fmtp:111 minptime=10;useinbandfec=1", "a=rtcp-fb:102 nack pli",
                             "a=rtcp-fb:127 ccm fir", "a=rtcp-fb:111 transport-cc",
                             "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid"})
        EXPECT_NE(offer_sdp.find(line), std::string::npos) << line;
    // Both H.264 variants use packetization mode 1 and differ in the middle byte of the profile,
    // e0 against 00.
    EXPECT_NE(offer_sdp.find("packetization-mode=1;profile-level-id=42e01f"), std::string::npos);
    EXPECT_NE(offer_sdp.find("packetization-mode=1;profile-level-id=42001f"), std::string::npos);

    // The host is the answering side, so its local description is the answer. It keeps the numbers
    // of the offer, 102 for H.264 and 111 for Opus; other tests expect 102 as the payload type of
    // a written frame.
    auto answer = block(serialize_local_description(pair.host().peer));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["type"], "answer");
    const std::string answer_sdp = (*answer)["sdp"];
    EXPECT_NE(answer_sdp.find("a=rtpmap:102 H264/90000"), std::string::npos);
    EXPECT_NE(answer_sdp.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos);
    ASSERT_TRUE(pair.host().screen_track);
    EXPECT_EQ(pair.host().screen_track->mime, "video/H264");
    // Tracks take consecutive numbers of one process-wide counter: the guest's audio, then the host's screen.
    EXPECT_EQ(pair.host().screen_track->ssrc, pair.guest().audio_track->ssrc + 1);

    auto remote = block(remote_description(pair.guest().peer));
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->type, RtcSdpType::Answer);
}

TEST_F(Loopback, TheThreeChannelsOpenWithTheirOptions) {
    PeerPair& pair = connect();
    // For max_retransmits, -1 means no limit and 0 means that a lost message is not sent again.
    // The input channel is the one that is unordered and does without retransmission; control and
    // transfer are ordered and reliable.
    struct Expected {
        const char* label;
        bool ordered;
        int max_retransmits;
    };
    for (const Expected& expected : {Expected{control_label, true, -1}, Expected{input_label, false, 0},
                                     Expected{transfer_label, true, -1}}) {
        for (Endpoint* side : {&pair.guest(), &pair.host()}) {
            auto channel = block(find_open_channel(side->peer, expected.label));
            ASSERT_TRUE(channel) << expected.label;
            gboolean ordered = FALSE;
            gint max_retransmits = 0;
            gchar* protocol = nullptr;
            g_object_get((*channel)->get(), "ordered", &ordered, "max-retransmits", &max_retransmits, "protocol",
                         &protocol, nullptr);
            EXPECT_EQ(ordered != FALSE, expected.ordered) << expected.label;
            EXPECT_EQ(max_retransmits, expected.max_retransmits) << expected.label;
            EXPECT_STREQ(protocol, "") << expected.label;
            // g_object_get hands out a copy of a string property, which the caller has to free.
            g_free(protocol);
        }
    }
    // An exact count also catches a channel that was registered twice or one nobody asked for.
    EXPECT_EQ(pair.guest().peer.open_channels->size(), 3u);
    EXPECT_EQ(pair.host().peer.open_channels->size(), 3u);

    // A channel that is already open when its reader starts is open for the session at once.
    GstWebRTCDataChannel* extra = nullptr;
    g_signal_emit_by_name(pair.guest().peer.pc->webrtc(), "create-data-channel", "corvane-extra", nullptr, &extra);
    ASSERT_NE(extra, nullptr);
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    // Waits up to 1000 x 10 ms, about 10 s, for the channel to open. The reader must start only
    // after that, otherwise it would see the opening happen and the case under test would not
    // arise.
    for (int i = 0; i < 1000 && state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN; ++i) {
        std::this_thread::sleep_for(10ms);
        g_object_get(extra, "ready-state", &state, nullptr);
    }
    start_channel_reader(pair.guest().peer.pc->signals(), extra);
    // The signal returned a reference that belongs to the test; it is given back here.
    g_object_unref(extra);
    EXPECT_TRUE(pair.guest().wait_for([](const auto& events) { return channel_open(events, "corvane-extra"); }));

    // Channels whose events from the stack end without a close leave the open channels without a word.
    pair.host().peer.pc->signals()->cut_all();
    // The readers leave on their own threads of work, so the count is polled for up to about 10 s.
    // The check after it makes sure that no close event was reported on the way.
    for (int i = 0; i < 1000 && pair.host().peer.open_channels->size() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pair.host().peer.open_channels->size(), 0u);
    EXPECT_FALSE(channel_closed(pair.host().events(), control_label));
}

TEST_F(Loopback, TextTravelsBothWaysAndClosedChannelsRefuseSends) {
    PeerPair& pair = connect();
    Endpoint& guest = pair.guest();
    Endpoint& host = pair.host();

    // Two channels carry messages in the same direction, and nothing fixes the order between
    // channels. The wait below therefore compares the list of each channel by itself.
    ASSERT_TRUE(block(send_channel_text(guest.peer, control_label, R"({"type":"chat:message","text":"olá"})")));
    ASSERT_TRUE(block(send_channel_text(guest.peer, input_label, "ponteiro")));
    ASSERT_TRUE(block(send_channel_text(host.peer, control_label, "resposta")));
    EXPECT_TRUE(host.wait_for([](const auto& events) {
        return messages_on(events, control_label) ==
                   std::vector<std::string>{R"({"type":"chat:message","text":"olá"})"} &&
               messages_on(events, input_label) == std::vector<std::string>{"ponteiro"};
    }));
    EXPECT_TRUE(guest.wait_for(
        [](const auto& events) { return messages_on(events, control_label) == std::vector<std::string>{"resposta"}; }));

    // Bytes that are not UTF-8 give an error and the next message is delivered as usual.
    auto control = block(find_open_channel(guest.peer, control_label));
    ASSERT_TRUE(control);
    // The two cases fail differently: 0xFF cannot occur in UTF-8 at all, so the sequence is
    // invalid, while 0xC3 opens a two-byte character whose second byte is absent, so it is
    // incomplete. The expected texts further down tell them apart.
    for (std::string bytes : {std::string("\xFF"), std::string("\xC3")}) {
        // Sent through the GStreamer call for binary data, because send_channel_text is the path
        // for text.
        GBytes* data = g_bytes_new(bytes.data(), bytes.size());
        ASSERT_TRUE(gst_webrtc_data_channel_send_data_full((*control)->get(), data, nullptr));
        g_bytes_unref(data);
    }
    // A binary message whose bytes are valid UTF-8 is delivered like a text.
    GBytes* binary_text = g_bytes_new("binário", std::strlen("binário"));
    ASSERT_TRUE(gst_webrtc_data_channel_send_data_full((*control)->get(), binary_text, nullptr));
    g_bytes_unref(binary_text);
    ASSERT_TRUE(block(send_channel_text(guest.peer, control_label, "depois")));
    // Three messages in all: the JSON text from before, then "binário" and "depois". The two bad
    // ones show up as errors and leave no entry in the list, and the order of the good ones is
    // kept.
    EXPECT_TRUE(host.wait_for([](const auto& events) {
        return has_error(events, "mensagem não UTF-8 em corvne-control-v1: sequência UTF-8 inválida de 1 byte(s) "
                                 "a partir do índice 0") &&
               has_error(events, "mensagem não UTF-8 em corvne-control-v1: sequência UTF-8 incompleta a partir do "
                                 "índice 0") &&
               messages_on(events, control_label).size() == 3 && messages_on(events, control_label)[1] == "binário" &&
               messages_on(events, control_label)[2] == "depois";
    }));

    // An empty text is refused before it reaches the stack, and the channel stays usable.
    auto empty = block(send_channel_text(guest.peer, control_label, ""));
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().is<RtcError::Webrtc>());
    EXPECT_TRUE(block(send_channel_text(guest.peer, control_label, "ainda aberto")));

    auto unknown = block(send_channel_text(guest.peer, "corvne-nada", "x"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(format_rtc_error(unknown.error()), "canal corvne-nada não está aberto");

    // Closed from the guest alone, yet both sides have to see the event. The send is tried only
    // after the event has come, since before that the channel may still count as open.
    auto transfer = block(find_open_channel(guest.peer, transfer_label));
    ASSERT_TRUE(transfer);
    close_data_channel(**transfer);
    for (Endpoint* side : {&guest, &host}) {
        EXPECT_TRUE(side->wait_for([](const auto& events) { return channel_closed(events, transfer_label); }));
        auto refused = block(send_channel_text(side->peer, transfer_label, "{}"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(format_rtc_error(refused.error()), "canal corvne-transfer-v1 não está aberto");
    }
    // The closing of one channel must not touch the others.
    EXPECT_TRUE(block(send_channel_text(host.peer, control_label, "controle segue aberto")));
}

// Writes 40 encoded frames on the host and expects the same bytes, number and order on the guest.
// This covers the whole way: splitting into RTP packets, the transport and joining them again.
TEST_F(Loopback, H264AccessUnitsWrittenOnTheHostArriveByteEqual) {
    const auto frames = encode_h264_frames(40);
    PeerPair& pair = connect();
    Endpoint& host = pair.host();
    Endpoint& guest = pair.guest();
    ASSERT_TRUE(host.screen_track);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto written = block(write_track_sample(*host.screen_track, frames[i], 33ms));
        ASSERT_TRUE(written) << format_rtc_error(written.error());
        // One frame after the other, as the screen sender paces them: forty at once, all stamped with
        // nearly the same time, arrive too late for the receiver's jitter buffer on a slow machine.
        ASSERT_TRUE(guest.wait_for([&](const auto& events) { return received_frames(events).size() > i; }))
            << received_frames(guest.events()).size() << " frames";
    }
    // The first write looked up the number that the negotiation gave to H.264 and stored it in the
    // track; before any write it is 0.
    EXPECT_EQ(host.screen_track->payload_type->load(), 102);

    const auto events = guest.events();
    bool codec_seen = false;
    for (const auto& e : events) {
        if (auto* codec = e.get_if<RtcEvent::RemoteVideoCodec>()) {
            EXPECT_EQ(codec->mime, "video/H264");
            codec_seen = true;
        }
        if (auto* frame = e.get_if<RtcEvent::VideoFrame>()) {
            EXPECT_EQ(frame->lost, 0);
        }
    }
    EXPECT_TRUE(codec_seen);
    EXPECT_EQ(received_frames(events), frames);
    // The guest receives video and can ask for a keyframe. The host is the sending side of the
    // screen, so the same request has to fail there.
    EXPECT_TRUE(block(request_remote_keyframe(guest.peer)));
    EXPECT_FALSE(block(request_remote_keyframe(host.peer)));

    auto statistics = block(read_statistics(host.peer));
    ASSERT_TRUE(statistics);
    // An entry counts only if it has the screen track's ssrc, is video and has sent something,
    // since the list may also hold entries for other streams.
    bool video_sent = false;
    for (const auto& entry : statistics->outbound)
        if (entry.ssrc == host.screen_track->ssrc && entry.kind == "video" && entry.packets_sent > 0) video_sent = true;
    EXPECT_TRUE(video_sent);
}

// Counts keyframe requests at the host's track. The counter is touched by the callback and by the
// test thread, so both take the mutex.
TEST_F(Loopback, APictureLossIndicationReachesTheSendersTrack) {
    PeerPair& pair = connect();
    std::mutex mutex;
    std::condition_variable changed;
    int requests = 0;
    on_keyframe_request(*pair.host().screen_track, [&] {
        std::lock_guard lock(mutex);
        ++requests;
        changed.notify_all();
    });
    // The condition looks at the count and not at the wake-up, so a request that came before the
    // wait began is seen as well.
    auto requests_reach = [&](int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return requests >= n; });
    };
    // The guest asks for one as soon as its video track starts, then once more on request.
    ASSERT_TRUE(block(write_track_sample(*pair.host().screen_track, encode_h264_frames(1).at(0), 33ms)));
    ASSERT_TRUE(pair.guest().wait_for([](const auto& events) { return !received_frames(events).empty(); }));
    ASSERT_TRUE(requests_reach(1));
    int before = 0;
    {
        // The count may already be above 1 here, so the later wait is measured against this value:
        // a request from the start of the track cannot pass for the one made on demand.
        std::lock_guard lock(mutex);
        before = requests;
    }
    // The stack lets through one request per round trip, which load can stretch: the request is repeated
    // until one reaches the host, as the decoder repeats its own.
    bool reached = false;
    // Up to 20 requests with a wait of at most 1 s after each, so about 20 s before the test gives
    // up. A request that arrives wakes the wait early.
    for (int attempt = 0; attempt < 20 && !reached; ++attempt) {
        EXPECT_TRUE(block(request_remote_keyframe(pair.guest().peer)));
        std::unique_lock lock(mutex);
        reached = changed.wait_for(lock, 1s, [&] { return requests >= before + 1; });
    }
    EXPECT_TRUE(reached);
}

// Closes the guest after a frame has gone through, so that its video reader is known to be running
// when the connection ends.
TEST_F(Loopback, ClosingAPeerEndsItsReadersAndItsOperations) {
    PeerPair& pair = connect();
    Endpoint& guest = pair.guest();
    ASSERT_TRUE(block(write_track_sample(*pair.host().screen_track, encode_h264_frames(1).at(0), 33ms)));
    ASSERT_TRUE(guest.wait_for([](const auto& events) { return !received_frames(events).empty(); }));

    block(close_rtc_peer(guest.peer));
    // The readers end with the connection: the video reader says so, the channels leave without a word.
    EXPECT_TRUE(guest.wait_for([](const auto& events) {
        // The word template is needed because the type of the events is a parameter of this
        // generic lambda; without it the angle bracket would be read as a comparison.
        for (const auto& e : events)
            if (e.template is<RtcEvent::VideoEnded>()) return true;
        return false;
    }));
    // The channel readers finish after the close has returned, so the list is polled for up to
    // about 2 s.
    for (int i = 0; i < 200 && guest.peer.open_channels->size() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(guest.peer.open_channels->size(), 0u);
    // After the close each operation still answers with an error: a send finds no open channel, a
    // new description fails in the stack, and statistics give no result.
    auto sent = block(send_channel_text(guest.peer, control_label, "{}"));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().is<RtcError::ChannelNotOpen>());
    auto offer = block(create_local_description(guest.peer));
    ASSERT_FALSE(offer);
    EXPECT_TRUE(offer.error().is<RtcError::Webrtc>());
    EXPECT_FALSE(block(read_statistics(guest.peer)));
}

// Bulk senders pace on the amount waiting in the stack. With the path cut nothing drains, so the
// amount is high for sure; a wait for it to fall ends once the path is back, or when the peer closes,
// and the close does not wait for the stuck data either.
TEST_F(Loopback, AWaitForTheOutgoingBufferEndsWhenItDrainsOrThePeerCloses) {
    PeerPair& pair = connect();
    Endpoint& guest = pair.guest();
    pair.host().count_messages_only();
    Firewall firewall;
    if (!firewall.ok()) GTEST_SKIP() << "nft is not available";
    auto channel = block(find_open_channel(guest.peer, transfer_label));
    ASSERT_TRUE(channel);
    // 256 << 10 is 262144 bytes. The test fills the buffer beyond twice that, 524288 bytes, so
    // that a wait started afterwards has something to wait for. At 12288 bytes per text this takes
    // 43 messages when nothing drains.
    constexpr std::uint64_t low = 256 << 10;
    const std::string text(12288, 'x');
    // The ASSERT macros leave just this lambda and not the test, which is why the caller checks
    // HasFatalFailure after each call. The limit of 8192 texts, 96 MiB, ends the loop if the
    // amount does not rise.
    auto fill_while_cut = [&] {
        ASSERT_TRUE(firewall.add("meta l4proto udp drop"));
        for (int i = 0; i < 8192 && buffered_amount(**channel) <= 2 * low; ++i)
            ASSERT_TRUE(block(send_channel_text(guest.peer, transfer_label, text)));
        ASSERT_GT(buffered_amount(**channel), 2 * low);
    };
    // Starts the wait in the background and returns a receiver that gets its value once the wait
    // is over, so the test can change the network or close the peer in the meantime.
    auto start_wait = [&] {
        auto [done_tx, done_rx] = make_oneshot<bool>();
        // Channel and sender are parameters and not captures: a coroutine keeps its parameters in
        // its own frame, whereas captures live in the lambda object, which is gone at the end of
        // this statement. The constant low needs no capture.
        runtime_.spawn([](std::shared_ptr<DataChannel> c, OneshotSender<bool> done) -> Task<void> {
            co_await wait_for_buffered_amount_low(std::move(c), low);
            done.send(true);
        }(*channel, std::move(done_tx)));
        // A name from a structured binding is not moved on return by itself, hence the explicit
        // move.
        return std::move(done_rx);
    };

    fill_while_cut();
    if (HasFatalFailure()) return;
    auto drained = start_wait();
    // Removing the rule lets the stack send again, which brings the amount down and ends the wait.
    ASSERT_TRUE(firewall.flush());
    EXPECT_TRUE(drained.recv_blocking_for(30s).has_value());
    EXPECT_LE(buffered_amount(**channel), low);

    // Cuts the path a second time and leaves it cut: this wait cannot end by draining, so its end
    // must come from the close.
    fill_while_cut();
    if (HasFatalFailure()) return;
    auto closed = start_wait();
    // Closing does not wait for the data stuck in the stack to leave (on a dead path, minutes).
    block(close_rtc_peer(guest.peer));
    EXPECT_TRUE(closed.recv_blocking_for(30s).has_value());
}

TEST_F(Loopback, OpusPayloadsArriveWithTheirGapFlags) {
    PeerPairOptions options;
    options.audio = true;
    PeerPair& pair = connect(options);
    Endpoint& host = pair.host();
    Endpoint& guest = pair.guest();
    ASSERT_TRUE(host.audio_track);

    // The index stands in the last two bytes, high byte first: 300 becomes 1 and 44, and index_of
    // gives 1 << 8 | 44 = 300 again. A payload of another size reads as -1, which no sent index
    // equals.
    auto payload = [](int index) {
        return std::vector<std::uint8_t>{0xFC, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    };
    auto index_of = [](const std::vector<std::uint8_t>& p) { return p.size() == 3 ? p[1] << 8 | p[2] : -1; };
    // Runs on across the calls of write, so the index is unique in the whole test: 0 to 29, then
    // 30 to 89, then 90 to 99.
    int next = 0;
    auto write = [&](int count) {
        for (int i = 0; i < count; ++i, ++next) {
            ASSERT_TRUE(block(write_track_sample(*host.audio_track, payload(next), 20ms)));
            std::this_thread::sleep_for(2ms);
        }
    };
    write(30);
    ASSERT_TRUE(guest.wait_for([](const auto& events) { return received_audio(events).size() >= 30; }));
    {
        // A copy kept in a local, because received_audio returns pointers into it.
        const auto events = guest.events();
        const auto audio = received_audio(events);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            // Without loss the n-th packet received has to be the n-th one sent, and none may be
            // flagged.
            EXPECT_EQ(index_of(audio[i]->payload), static_cast<int>(i));
            EXPECT_FALSE(audio[i]->gap);
        }
    }

    if (!nft_available()) GTEST_SKIP() << "nft is not available: the lossy part is skipped";
    Firewall firewall;
    ASSERT_TRUE(firewall.ok());
    // Drops one of every four UDP packets, whatever they carry, since other traffic passes through
    // the same counter. Which audio packets are hit is therefore not known beforehand, and the
    // check below goes by the indexes that arrive.
    ASSERT_TRUE(firewall.add("meta l4proto udp numgen inc mod 4 == 0 drop"));
    write(60);
    firewall.flush();
    // Sent after the rule is gone, so the last index can arrive and end the wait; a loss at the
    // very end would leave it waiting.
    write(10);
    ASSERT_TRUE(guest.wait_for([&](const auto& events) {
        const auto audio = received_audio(events);
        return !audio.empty() && index_of(audio.back()->payload) == next - 1;
    }));
    const auto events = guest.events();
    const auto audio = received_audio(events);
    int gaps = 0;
    // Compares neighbours. From 40 to 41 the jump is 1 and the flag must be off; from 41 to 43 it
    // is 2 and the flag must be on. A jump below 1 would mean a repeat or a wrong order.
    for (std::size_t i = 1; i < audio.size(); ++i) {
        const int jump = index_of(audio[i]->payload) - index_of(audio[i - 1]->payload);
        EXPECT_GE(jump, 1);
        EXPECT_EQ(audio[i]->gap, jump > 1) << "payload " << index_of(audio[i]->payload);
        gaps += audio[i]->gap ? 1 : 0;
    }
    // Makes sure that the rule really cost some audio, otherwise the loop would have checked
    // nothing but packets without loss.
    EXPECT_GT(gaps, 0);
}

TEST_F(Loopback, AnIceRestartAfterTheCutReconnectsAndDataFlowsAgain) {
    if (!nft_available()) GTEST_SKIP() << "nft is not available";
    Firewall firewall;
    ASSERT_TRUE(firewall.ok());
    // First the path on 127.0.0.1 is the only one; then it is cut and only 127.0.0.2 remains.
    ASSERT_TRUE(firewall.add("ip daddr 127.0.0.2 meta l4proto udp drop"));
    PeerPairOptions options;
    // Both addresses are offered from the start, so the restart can go over to the second without
    // gathering a new one.
    options.local_addresses = {"127.0.0.1", "127.0.0.2"};
    PeerPair& pair = connect(options);
    Endpoint& guest = pair.guest();
    Endpoint& host = pair.host();

    // The old rule has to go before the new one is added: with both in force no path would be left
    // and the restart could not succeed.
    ASSERT_TRUE(firewall.flush());
    ASSERT_TRUE(firewall.add("ip daddr 127.0.0.1 meta l4proto udp drop"));
    // Nothing arrives any more, yet the stack itself still says "connected": the liveness watch speaks.
    ASSERT_TRUE(guest.wait_for([](const auto& events) { return has_state(events, "disconnected"); }, 10s));
    ASSERT_TRUE(host.wait_for([](const auto& events) { return has_state(events, "disconnected"); }, 10s));
    // The events of the first connection stay in the list, so a new "connected" is recognised by a
    // higher count. The candidates are counted for the same reason: after the restart each side
    // has to have sent its number twice.
    const std::size_t connected_before = count_states(guest.events(), "connected");
    const std::size_t guest_candidates = guest.local_candidates().size();
    const std::size_t host_candidates = host.local_candidates().size();

    pair.restart_ice_from_guest();
    ASSERT_TRUE(guest.wait_for(
        [&](const auto& events) { return count_states(events, "connected") > connected_before; }, 10s));
    // A restart forgets the remote candidates and gathers nothing new: both sides send the candidates
    // they have again (a description may carry them too, but need not).
    EXPECT_TRUE(guest.wait_for_local_candidates(2 * guest_candidates));
    EXPECT_TRUE(host.wait_for_local_candidates(2 * host_candidates));
    ASSERT_EQ(pair.guest().offers_sent.size(), 2u);
    EXPECT_NE(pair.guest().offers_sent[0]["sdp"].get<std::string>().find("a=ice-ufrag:"), std::string::npos);
    // Cuts out the attribute from its name to the end of the line. The search is expected to
    // succeed, which the check on the first offer above tests for that text.
    auto ufrag = [](const std::string& sdp) {
        auto at = sdp.find("a=ice-ufrag:");
        return sdp.substr(at, sdp.find('\r', at) - at);
    };
    // A new user fragment is what marks an ICE restart in the description; with the old one the
    // other side would go on with the existing session.
    EXPECT_NE(ufrag(pair.guest().offers_sent[0]["sdp"]), ufrag(pair.guest().offers_sent[1]["sdp"]));

    // Uses the channels from before the cut, without opening them again, to show that they survive
    // the restart. Only the last message is compared, as earlier ones may stand before it.
    ASSERT_TRUE(block(send_channel_text(guest.peer, control_label, "depois do corte")));
    ASSERT_TRUE(block(send_channel_text(host.peer, control_label, "de volta")));
    EXPECT_TRUE(host.wait_for([](const auto& events) {
        auto messages = messages_on(events, control_label);
        return !messages.empty() && messages.back() == "depois do corte";
    }));
    EXPECT_TRUE(guest.wait_for([](const auto& events) {
        auto messages = messages_on(events, control_label);
        return !messages.empty() && messages.back() == "de volta";
    }));
}

TEST_F(Loopback, AnIdleHealthySessionIsNotReportedSilent) {
    // Nothing but the layer's own small message every second travels on an idle path.
    PeerPair& pair = connect();
    // Here a timeout is the good outcome, so the test takes the full 4.5 s when all is well. The
    // same time has then passed for the host, whose events need just one look.
    EXPECT_FALSE(pair.guest().wait_for([](const auto& events) { return has_state(events, "disconnected"); }, 4500ms));
    EXPECT_FALSE(has_state(pair.host().events(), "disconnected"));
}

TEST_F(Loopback, LostVideoPacketsAreAskedForAgain) {
    if (!nft_available()) GTEST_SKIP() << "nft is not available";
    const auto frames = encode_h264_frames(30);
    PeerPair& pair = connect();
    Firewall firewall;
    ASSERT_TRUE(firewall.ok());
    // The payload type is the second byte of the RTP header, after the 8-byte UDP header: every fifth
    // H.264 packet (102) is lost, and the retransmissions (their own type, 96 to 101) are counted.
    ASSERT_TRUE(firewall.add("'meta l4proto udp @th,72,8 & 0x7f == 102 numgen inc mod 5 == 0 drop'"));
    // The mask 0x7f removes the marker bit, which shares the byte with the payload type: 102 with
    // the marker set is 230, and 230 & 0x7f is 102 again.
    ASSERT_TRUE(firewall.add("'meta l4proto udp @th,72,8 & 0x7f 96-101 counter'"));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Each frame is timed from the common start and not from the one before, so the time spent
        // on writing does not add up: frame 10 is due at 330 ms.
        std::this_thread::sleep_until(start + i * 33ms);
        ASSERT_TRUE(block(write_track_sample(*pair.host().screen_track, frames[i], 33ms)));
    }
    // The guest asks for the lost packets again and the host sends them.
    const auto give_up = std::chrono::steady_clock::now() + 15s;
    // Waits for the counter of the retransmission rule to move, for up to 15 s. The test asks for
    // no particular frame to arrive; it proves that lost packets are sent again.
    while (firewall.counted_packets() == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(50ms);
    EXPECT_GT(firewall.counted_packets(), 0u);
}

TEST_F(Loopback, AFrameAfterTheScreenRestedArrivesWholeWithNothingDeclaredLost) {
    const auto frames = encode_h264_frames(6);
    PeerPair& pair = connect();
    Endpoint& guest = pair.guest();
    // Writes one frame and waits until more than i frames have come. Since the frames go out one
    // by one in order, that is the arrival of this one; if the write fails, the wait is left out.
    auto sent_and_received = [&](std::size_t i) {
        return block(write_track_sample(*pair.host().screen_track, frames[i], 33ms)) &&
               guest.wait_for([&](const auto& events) { return received_frames(events).size() > i; });
    };
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(sent_and_received(i)) << i;
    // The screen rests: the sender writes nothing for a while, as on a still screen. The rest is the
    // situation under test; nothing is measured across it.
    std::this_thread::sleep_for(1500ms);
    for (std::size_t i = 3; i < frames.size(); ++i) ASSERT_TRUE(sent_and_received(i)) << i;

    const auto events = guest.events();
    // The pause must leave no trace: the same frames in the same order, no loss on a frame, and no
    // lost packets in the guest's own statistics.
    EXPECT_EQ(received_frames(events), frames);
    for (const auto& e : events) {
        if (auto* frame = e.get_if<RtcEvent::VideoFrame>()) {
            EXPECT_EQ(frame->lost, 0);
        }
    }
    auto statistics = block(read_statistics(guest.peer));
    ASSERT_TRUE(statistics);
    for (const auto& entry : statistics->inbound) {
        if (entry.kind == "video") {
            EXPECT_EQ(entry.packets_lost, 0);
        }
    }
}

// The jitter buffers of a peer's pipeline.
std::vector<GRef<GstElement>> jitter_buffers(GstElement* pipeline) {
    std::vector<GRef<GstElement>> found;
    // Walks through nested bins as well, because the jitter buffers sit deep inside the WebRTC
    // element and not directly in the pipeline.
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        // The kind of an element is told by its factory; the element's own name usually carries a
        // running number and would not match.
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "rtpjitterbuffer") == 0)
            found.push_back(GRef<GstElement>::take_ref(element));
        // Gives up the reference that the iterator put into the value and keeps the type, so the
        // value can take the next element.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

// The first picture of a session is handed on as soon as its packets come in order, not held for the
// jitter buffer's latency first.
TEST_F(Loopback, ReceivedStreamsStartOnTheirFirstPacketsInOrder) {
    const auto frames = encode_h264_frames(1);
    PeerPair& pair = connect();
    ASSERT_TRUE(block(write_track_sample(*pair.host().screen_track, frames[0], 33ms)));
    // The jitter buffer of a stream is made when its packets first arrive, so the search below
    // would find nothing without this wait.
    ASSERT_TRUE(pair.guest().wait_for([](const auto& events) { return !received_frames(events).empty(); }));
    const auto buffers = jitter_buffers(pair.guest().peer.pc->pipeline());
    ASSERT_FALSE(buffers.empty());
    for (const auto& buffer : buffers) {
        guint packets = 0;
        // Reads the setting rather than a time, which would vary with the load of the machine.
        // Zero would mean that the quick start is off and the first packets wait for the full
        // latency.
        g_object_get(buffer.get(), "faststart-min-packets", &packets, nullptr);
        EXPECT_GT(packets, 0u) << GST_OBJECT_NAME(buffer.get());
    }
}

// Follows the stored payload type through a failure: 102 after a good write, 0 after a refused
// one, and 102 again once the next write has looked it up.
TEST_F(Loopback, AFailedWriteLooksUpThePayloadTypeAgain) {
    const auto frames = encode_h264_frames(3);
    PeerPair& pair = connect();
    const LocalTrack& track = *pair.host().screen_track;
    ASSERT_TRUE(block(write_track_sample(track, frames[0], 33ms)));
    EXPECT_EQ(track.payload_type->load(), 102);

    // A stopped source refuses samples.
    GstElement* appsrc = track.track->appsrc.get();
    // In the READY state the source no longer takes buffers, so the next write fails while the
    // connection itself stays up.
    ASSERT_NE(gst_element_set_state(appsrc, GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    ASSERT_FALSE(block(write_track_sample(track, frames[1], 33ms)));
    EXPECT_EQ(track.payload_type->load(), 0);

    // Brings the source back to the state of its pipeline, after which it accepts samples again.
    ASSERT_TRUE(gst_element_sync_state_with_parent(appsrc));
    ASSERT_TRUE(block(write_track_sample(track, frames[2], 33ms)));
    EXPECT_EQ(track.payload_type->load(), 102);
    // Searches for the bytes of the third frame instead of counting, as the second one was refused
    // and did not leave the host.
    EXPECT_TRUE(pair.guest().wait_for([&](const auto& events) { return frame_arrived(events, frames[2]); }));
}

}  // namespace
}  // namespace corvane::testing
