// The pure parts of the peer layer: error texts, signal payloads, ICE servers, payload-type choice,
// the UDP socket policy, UTF-8 descriptions and the liveness watch.

#include <gtest/gtest.h>

#include "core/json_writer.hpp"
#include "webrtc/compat_runtime.hpp"
#include "webrtc/ice_servers.hpp"
#include "webrtc/liveness.hpp"
#include "webrtc/payload_type.hpp"
#include "webrtc/rtc_error.hpp"
#include "webrtc/rtc_event.hpp"
#include "webrtc/session_description.hpp"
#include "webrtc/utf8_error.hpp"

namespace corvane {
namespace {

TEST(RtcError, EachVariantHasItsText) {
    struct Case {
        RtcError error;
        const char* text;
    } cases[] = {
        {RtcError::invalid_signal(JsonError{"membro \"sdp\" ausente"}),
         "a descrição SDP ou candidato ICE é inválido: membro \"sdp\" ausente"},
        {RtcError::webrtc("descrição local ausente"), "erro WebRTC: descrição local ausente"},
        {RtcError::runtime_unavailable(), "runtime WebRTC não está disponível"},
        {RtcError::channel_not_open("corvne-control-v1"), "canal corvne-control-v1 não está aberto"},
        {RtcError::h264_not_negotiated(), "o codec de vídeo H.264 não foi negociado com o outro computador"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rtc_error(c.error), c.text);
}

TEST(ConnectionStateText, NamesTheSevenStates) {
    const char* expected[] = {"Unspecified", "new", "connecting", "connected", "disconnected", "failed", "closed"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(connection_state_text(i), expected[i]);
    EXPECT_STREQ(connection_state_text(7), "Unspecified");
    EXPECT_STREQ(connection_state_text(-1), "Unspecified");
}

TEST(SessionDescription, IsWrittenWithSdpFirstAndReadInAnyOrder) {
    EXPECT_EQ(write_json(description_payload({RtcSdpType::Offer, "v=0\r\n"})),
              R"({"description":{"sdp":"v=0\r\n","type":"offer"}})");
    struct Case {
        const char* text;
        std::optional<RtcSessionDescription> expected;
    } cases[] = {
        {R"({"type":"offer","sdp":"v=0"})", RtcSessionDescription{RtcSdpType::Offer, "v=0"}},
        {R"({"sdp":"v=0","type":"answer","extra":[1,2]})", RtcSessionDescription{RtcSdpType::Answer, "v=0"}},
        {R"({"sdp":"","type":"Unspecified"})", RtcSessionDescription{RtcSdpType::Unspecified, ""}},
        {R"({"sdp":"x","type":"pranswer"})", RtcSessionDescription{RtcSdpType::Pranswer, "x"}},
        {R"({"sdp":"x","type":"rollback"})", RtcSessionDescription{RtcSdpType::Rollback, "x"}},
        {R"({"sdp":"v=0","type":"Offer"})", std::nullopt},
        {R"({"sdp":"v=0"})", std::nullopt},
        {R"({"type":"offer"})", std::nullopt},
        {R"({"type":"offer","sdp":7})", std::nullopt},
        {R"({"type":null,"sdp":"v=0"})", std::nullopt},
        {R"("offer")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_session_description(Json::parse(c.text));
        ASSERT_EQ(read.ok(), c.expected.has_value()) << c.text;
        if (c.expected) {
            EXPECT_EQ(*read, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(read.error().message.empty());
        }
    }
}

TEST(IceCandidate, LocalCandidatesAreWrittenWithNullsAndWithoutUrl) {
    RtcIceCandidateInit local{"candidate:1 1 UDP 2015363327 127.0.0.1 40309 typ host", "", 0, std::nullopt,
                              std::nullopt};
    EXPECT_EQ(write_json(candidate_payload(local)),
              R"({"candidate":{"candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 40309 typ host",)"
              R"("sdpMLineIndex":0,"sdpMid":"","usernameFragment":null}})");
    RtcIceCandidateInit full{"candidate:x", std::nullopt, std::nullopt, "abcd", "turn:relay.example:3478"};
    EXPECT_EQ(write_json(write_ice_candidate(full)),
              R"({"candidate":"candidate:x","sdpMLineIndex":null,"sdpMid":null,)"
              R"("url":"turn:relay.example:3478","usernameFragment":"abcd"})");
}

TEST(IceCandidate, ReadsByTheRules) {
    struct Case {
        const char* text;
        std::optional<RtcIceCandidateInit> expected;
    } cases[] = {
        {R"({"candidate":"candidate:a"})", RtcIceCandidateInit{"candidate:a", {}, {}, {}, {}}},
        {R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null,"url":null})",
         RtcIceCandidateInit{"c", {}, {}, {}, {}}},
        {R"({"candidate":"c","sdpMid":"0","sdpMLineIndex":65535,"usernameFragment":"u","url":"stun:x"})",
         RtcIceCandidateInit{"c", "0", 65535, "u", "stun:x"}},
        {R"({"candidate":"c","other":[1,{"a":2}]})", RtcIceCandidateInit{"c", {}, {}, {}, {}}},
        {R"({"candidate":"c","sdpMLineIndex":65536})", std::nullopt},
        {R"({"candidate":"c","sdpMLineIndex":-1})", std::nullopt},
        {R"({"candidate":"c","sdpMLineIndex":1.5})", std::nullopt},
        {R"({"candidate":"c","sdpMLineIndex":"0"})", std::nullopt},
        {R"({"candidate":"c","sdpMid":3})", std::nullopt},
        {R"({"sdpMid":"0"})", std::nullopt},
        {R"({"candidate":null})", std::nullopt},
        {R"(["c","0",0])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_ice_candidate(Json::parse(c.text));
        ASSERT_EQ(read.ok(), c.expected.has_value()) << c.text;
        if (c.expected) {
            EXPECT_EQ(*read, *c.expected) << c.text;
        }
    }
}

TEST(IceServers, BecomeTheStacksUris) {
    std::vector<RtcIceServer> servers{
        {{"stun:stun.example.org:19302", "stun:second.example.org"}, std::nullopt, std::nullopt},
        {{"turn:relay.example.org:3478?transport=udp", "turns:relay.example.org:5349?transport=tcp",
          "turn:[2001:db8::1]"},
         "1700000000:guest", "p@ss/w:rd"},
        {{"turn:open.example.org"}, std::nullopt, std::nullopt},
        {{"stuns:secure.example.org", "http://not.ice", "nonsense"}, std::nullopt, std::nullopt},
    };
    const StackIceServers converted = convert_ice_servers(servers);
    EXPECT_EQ(converted.stun_server, "stun://stun.example.org:19302");
    EXPECT_EQ(converted.turn_servers,
              (std::vector<std::string>{
                  "turn://1700000000%3Aguest:p%40ss%2Fw%3Ard@relay.example.org:3478?transport=udp",
                  "turns://1700000000%3Aguest:p%40ss%2Fw%3Ard@relay.example.org:5349?transport=tcp",
                  "turn://1700000000%3Aguest:p%40ss%2Fw%3Ard@[2001:db8::1]:3478",
                  "turn://:@open.example.org:3478",
              }));
}

NegotiatedCodec codec(const char* mime, const char* fmtp, std::uint8_t pt) { return {mime, 90000, 0, fmtp, pt}; }

TEST(PayloadType, IsChosenFromTheNegotiatedCodecs) {
    struct Case {
        const char* name;
        const char* track_mime;
        std::vector<NegotiatedCodec> codecs;
        std::optional<std::uint8_t> expected;
    } cases[] = {
        {"lower-case MIME matches", "video/H264", {codec("video/h264", "packetization-mode=1", 102)}, 102},
        {"packetization-mode=1 wins",
         "video/H264",
         {codec("video/H264", "packetization-mode=0", 102), codec("video/H264", "packetization-mode=1", 127)},
         127},
        {"else the first H.264",
         "video/H264",
         {codec("video/rtx", "apt=102", 96), codec("video/H264", "packetization-mode=0", 98),
          codec("video/H264", "packetization-mode=0", 99)},
         98},
        {"no H.264", "video/H264", {codec("video/VP8", "", 96)}, std::nullopt},
        {"audio takes the first Opus whatever its fmtp",
         "audio/opus",
         {codec("audio/PCMU", "", 0), codec("audio/OPUS", "minptime=10", 111)},
         111},
        {"no Opus", "audio/opus", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_payload_type(c.track_mime, c.codecs), c.expected) << c.name;
}

TEST(PayloadType, AsciiCaseIsIgnoredAndNothingElse) {
    EXPECT_TRUE(eq_ignore_ascii_case("video/H264", "VIDEO/h264"));
    EXPECT_FALSE(eq_ignore_ascii_case("video/H264", "video/H2640"));
    EXPECT_FALSE(eq_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ
    EXPECT_TRUE(eq_ignore_ascii_case("", ""));
}

TEST(PayloadType, NegotiatedCodecsAndExtensionsAreReadFromTheAnswer) {
    const std::string sdp =
        "v=0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=rtpmap:111 OPUS/48000/2\r\n"
        "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
        "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 127 102 96\r\n"
        "a=rtpmap:102 H264/90000\r\n"
        "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
        "a=extmap:5/sendonly http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
        "a=fmtp:102 packetization-mode=1;profile-level-id=42e01f\r\n"
        "a=rtpmap:127 H264/90000\r\n"
        "a=fmtp:127 packetization-mode=0\r\n"
        "a=rtpmap:96 rtx/90000\r\n"
        "a=fmtp:96 apt=102\r\n";
    const auto video = negotiated_codecs(sdp, 1);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[0].mime, "video/H264");
    EXPECT_EQ(video[0].payload_type, 127);
    EXPECT_EQ(video[0].fmtp, "packetization-mode=0");
    EXPECT_EQ(video[1].clock_rate, 90000u);
    EXPECT_EQ(video[2].mime, "video/rtx");
    EXPECT_EQ(choose_payload_type("video/H264", video), 102);
    const auto audio = negotiated_codecs(sdp, 0);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].mime, "audio/OPUS");
    EXPECT_EQ(audio[0].channels, 2);
    EXPECT_TRUE(negotiated_codecs(sdp, 2).empty());

    const char* twcc = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
    EXPECT_EQ(negotiated_extension_id(sdp, 0, twcc), 4u);
    EXPECT_EQ(negotiated_extension_id(sdp, 1, twcc), 5u);
    EXPECT_EQ(negotiated_extension_id(sdp, 1, "urn:none"), std::nullopt);
    const auto offered = offered_extensions(sdp, "video");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id, 1u);
    EXPECT_EQ(offered[1].uri, twcc);
}

TEST(PayloadType, AnnouncedSsrcsCarryTheirSectionsKind) {
    const std::string sdp =
        "v=0\r\n"
        "a=ssrc:1 cname:session-level\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
        "a=ssrc:1799225346 msid:corvane-audio corvane-opus-1799225346\r\n"
        "a=ssrc:1799225346 cname:x\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 102 96\r\n"
        "a=ssrc-group:FID 1799225345 77\r\n"
        "a=ssrc:1799225345 cname:x\r\n"
        "a=ssrc:77 cname:x\r\n"
        "a=ssrc:notanumber cname:x\r\n";
    const auto announced = announced_ssrcs(sdp);
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[0].ssrc, 1799225346u);
    EXPECT_EQ(announced[0].kind, "audio");
    EXPECT_EQ(announced[1].ssrc, 1799225345u);
    EXPECT_EQ(announced[1].kind, "video");
    EXPECT_EQ(announced[2].ssrc, 77u);
    EXPECT_TRUE(announced_ssrcs("v=0\r\n").empty());
}

TEST(UdpSocketPolicy, OnlyTheExactOneForcesPlainSockets) {
    struct Case {
        const char* value;
        bool forced;
    } cases[] = {{"1", true}, {"true", false}, {"0", false}, {" 1", false}, {"1 ", false}, {"", false},
                 {nullptr, false}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        UdpFallbackWarning warning([&](const std::string& line) { lines.push_back(line); });
        int attempts = 0;
        const auto mode = choose_udp_socket_mode(c.value, [&]() -> std::optional<std::string> {
            ++attempts;
            return std::nullopt;
        }, warning);
        EXPECT_EQ(plain_udp_forced(c.value), c.forced) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(mode, c.forced ? UdpSocketMode::Plain : UdpSocketMode::Optimised);
        EXPECT_EQ(attempts, c.forced ? 0 : 1);
        EXPECT_TRUE(lines.empty());
    }
}

TEST(UdpSocketPolicy, FallsBackToPlainSocketsWarningOnce) {
    std::vector<std::string> lines;
    UdpFallbackWarning warning([&](const std::string& line) { lines.push_back(line); });
    auto unavailable = []() -> std::optional<std::string> { return "WSARecvMsg ausente"; };
    EXPECT_EQ(choose_udp_socket_mode(nullptr, unavailable, warning), UdpSocketMode::Plain);
    EXPECT_EQ(choose_udp_socket_mode("0", unavailable, warning), UdpSocketMode::Plain);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Corvane: sockets UDP otimizados indisponíveis (WSARecvMsg ausente); usando UDP comum.\n"}));
    EXPECT_EQ(CompatRuntime::name, "corvane-compat");
    EXPECT_EQ(CompatRuntime::debug_text, "CompatRuntime");
}

TEST(Utf8Error, DescribesTheFirstBadSequence) {
    struct Case {
        std::string bytes;
        std::optional<std::string> description;
    } cases[] = {
        {"", std::nullopt},
        {"olá", std::nullopt},
        {"\xFF", "sequência UTF-8 inválida de 1 byte(s) a partir do índice 0"},
        {"\xC3", "sequência UTF-8 incompleta a partir do índice 0"},
        {"ab\xE2\x82", "sequência UTF-8 incompleta a partir do índice 2"},
        {"ab\xE2\x82x", "sequência UTF-8 inválida de 2 byte(s) a partir do índice 2"},
        {"\xED\xA0\x80", "sequência UTF-8 inválida de 1 byte(s) a partir do índice 0"},  // a surrogate
        {"\xC0\xAF", "sequência UTF-8 inválida de 1 byte(s) a partir do índice 0"},      // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(describe_utf8_error(c.bytes), c.description);
}

TEST(LivenessMonitor, ReportsASilentPathAndItsReturn) {
    const Instant t0{};
    using std::chrono::milliseconds;
    LivenessMonitor monitor(milliseconds(3000));
    EXPECT_EQ(monitor.check(t0 + milliseconds(9000), std::nullopt), std::nullopt);  // not connected yet
    monitor.on_stack_state("connected", t0);
    EXPECT_EQ(monitor.check(t0 + milliseconds(3000), std::nullopt), std::nullopt);  // exactly the timeout
    EXPECT_EQ(monitor.check(t0 + milliseconds(3001), std::nullopt), "disconnected");
    EXPECT_EQ(monitor.check(t0 + milliseconds(4000), std::nullopt), std::nullopt);  // said once
    EXPECT_EQ(monitor.check(t0 + milliseconds(4100), t0 + milliseconds(4050)), "connected");
    EXPECT_EQ(monitor.check(t0 + milliseconds(5000), t0 + milliseconds(4900)), std::nullopt);
    EXPECT_EQ(monitor.check(t0 + milliseconds(8000), t0 + milliseconds(4900)), "disconnected");
    // The stack's own report takes over; a new "connected" starts the watch afresh.
    monitor.on_stack_state("connecting", t0 + milliseconds(8100));
    EXPECT_EQ(monitor.check(t0 + milliseconds(20000), t0 + milliseconds(4900)), std::nullopt);
    monitor.on_stack_state("connected", t0 + milliseconds(20000));
    EXPECT_EQ(monitor.check(t0 + milliseconds(22000), t0 + milliseconds(4900)), std::nullopt);
    EXPECT_EQ(monitor.check(t0 + milliseconds(23500), t0 + milliseconds(4900)), "disconnected");
}

}  // namespace
}  // namespace corvane
