// Session audio between two engine drivers, each with its own PulseAudio server with null devices:
// the host's sound at the guest's speaker, the guest's microphone at the host, concealment of lost
// packets, the speaker and microphone switches, and a side without a sound server.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_session.hpp"
#include "support/sound_probe.hpp"
#include "webrtc/private_network.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr double SOUND = 0.05;    // a tone at level 0.5 arrives far above this
constexpr double SILENCE = 0.005;

bool audio_state_is(const Json& s, bool microphone, bool speaker) {
    return s.value("available", false) && s.value("microphone", !microphone) == microphone &&
           s.value("speaker", !speaker) == speaker;
}

// The share of 10 ms pieces of the recording whose level is below `level`.
double silent_share(const std::vector<float>& samples, double level) {
    const std::size_t piece = 480;
    std::size_t silent = 0, pieces = 0;
    for (std::size_t at = 0; at + piece <= samples.size(); at += piece, ++pieces)
        if (rms_level({samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + piece)}) < level)
            ++silent;
    return pieces == 0 ? 1.0 : double(silent) / double(pieces);
}

class AudioEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!in_private_network()) GTEST_SKIP() << "no private network namespace (" << private_network_problem() << ")";
    }
};

TEST_F(AudioEndToEnd, SoundBothWaysWithItsSwitchesAndLoss) {
    AudioSessionPair pair(true, true);
    EXPECT_NE(pair.host_log().find("áudio: iniciado (som do computador=true)"), std::string::npos);
    EXPECT_NE(pair.guest_log().find("áudio: iniciado (som do computador=false)"), std::string::npos);
    const std::string guest_speaker = pair.guest_pulse().server();
    const std::string host_speaker = pair.host_pulse().server();

    {
        // What the host's computer plays arrives at the guest's speaker.
        TonePlayer played(host_speaker, "spk", 440.0);
        ASSERT_TRUE(wait_for_level(guest_speaker, "spk.monitor", true, SOUND));
        const auto heard = record_sound(guest_speaker, "spk.monitor", 1.0);
        EXPECT_NEAR(peak_frequency(heard, 48000, 100, 2000), 440.0, 4.4);

        // Speaker off: the guest hears nothing; on: the sound is back.
        pair.guest().send({{"command", "speaker"}, {"on", false}});
        AudioSessionPair::wait_session(pair.guest(), "AudioState",
                                       [](const Json& s) { return audio_state_is(s, false, false); });
        ASSERT_TRUE(wait_for_level(guest_speaker, "spk.monitor", false, SILENCE));
        EXPECT_LT(rms_level(record_sound(guest_speaker, "spk.monitor", 0.5)), SILENCE);
        pair.guest().send({{"command", "speaker"}, {"on", true}});
        AudioSessionPair::wait_session(pair.guest(), "AudioState",
                                       [](const Json& s) { return audio_state_is(s, false, true); });
        ASSERT_TRUE(wait_for_level(guest_speaker, "spk.monitor", true, SOUND));

        // One UDP packet in eight is lost: the lost ones are concealed, the tone goes on without more holes
        // than a loss-free link has on this machine (a busy machine leaves some of its own).
        if (nft_available()) {
            const double clean = silent_share(record_sound(guest_speaker, "spk.monitor", 2.0), 0.02);
            Firewall firewall;
            ASSERT_TRUE(firewall.ok());
            ASSERT_TRUE(firewall.add("meta l4proto udp numgen inc mod 8 == 0 drop"));
            (void)record_sound(guest_speaker, "spk.monitor", 0.3);  // what was queued before the loss
            const auto lossy = record_sound(guest_speaker, "spk.monitor", 2.0);
            firewall.flush();
            EXPECT_NEAR(peak_frequency(lossy, 48000, 100, 2000), 440.0, 4.4);
            EXPECT_LT(silent_share(lossy, 0.02), clean + 0.03);  // without concealment about 0.07 more
        }
    }
    ASSERT_TRUE(wait_for_level(guest_speaker, "spk.monitor", false, SILENCE));

    // The guest's microphone reaches the host's speaker.
    pair.guest().send({{"command", "microphone"}, {"on", true}});
    AudioSessionPair::wait_session(pair.guest(), "AudioState", [](const Json& s) { return audio_state_is(s, true, true); });
    {
        TonePlayer spoken(guest_speaker, "micfeed", 660.0);
        ASSERT_TRUE(wait_for_level(host_speaker, "spk.monitor", true, SOUND));
        const auto heard = record_sound(host_speaker, "spk.monitor", 1.0);
        EXPECT_NEAR(peak_frequency(heard, 48000, 100, 2000), 660.0, 6.6);

        pair.guest().send({{"command", "microphone"}, {"on", false}});
        AudioSessionPair::wait_session(pair.guest(), "AudioState",
                                       [](const Json& s) { return audio_state_is(s, false, true); });
        ASSERT_TRUE(wait_for_level(host_speaker, "spk.monitor", false, SILENCE));
    }

    // No audio failure on either side. (The host has no screen here, so the guest's notice that the
    // screen has not come yet may appear on a slow machine: it is not audio's.)
    const std::vector<std::string> audio_failures{"O som do computador", "O microfone", "O áudio recebido",
                                                  "Áudio indisponível", "O áudio não pôde"};
    for (DriverProcess* side : {&pair.host(), &pair.guest()}) {
        for (const auto& line : side->history()) {
            if (line.value("event", "") != "Session" || line["session"].value("kind", "") != "Notice") continue;
            const std::string text = line["session"].value("text", "");
            for (const auto& failure : audio_failures) EXPECT_EQ(text.rfind(failure, 0), std::string::npos) << text;
        }
    }

    pair.guest().send({{"command", "endSession"}});
    pair.guest().wait_for("SessionEnded", [](const Json& l) { return l["reason"] == "Sessão encerrada por você."; });
    pair.host().wait_for("SessionEnded");
}

TEST_F(AudioEndToEnd, WithoutASoundServerEachTextComesOnceAndTheSessionGoesOn) {
    AudioSessionPair pair(false, true);  // the host has no sound server
    const std::string system_sound = "O som do computador não pôde ser capturado: nenhum dispositivo de som encontrado";
    const std::string microphone = "O microfone não pôde ser aberto: nenhum microfone encontrado";
    const std::string playback = "O áudio recebido não pode tocar: nenhum alto-falante encontrado";
    auto text_is = [](const std::string& text) {
        return [text](const Json& s) { return s.value("text", "") == text && s.value("level", "") == "Error"; };
    };

    AudioSessionPair::wait_session(pair.host(), "Notice", text_is(system_sound));
    pair.host().send({{"command", "microphone"}, {"on", true}});
    AudioSessionPair::wait_session(pair.host(), "Notice", text_is(microphone));
    AudioSessionPair::wait_session(pair.host(), "AudioState", [](const Json& s) { return audio_state_is(s, false, true); });

    // Sound from the guest reaches a host that cannot play it.
    pair.guest().send({{"command", "microphone"}, {"on", true}});
    TonePlayer spoken(pair.guest_pulse().server(), "micfeed", 660.0);
    AudioSessionPair::wait_session(pair.host(), "Notice", text_is(playback));

    // The session goes on: its commands still act, and it ends as usual.
    pair.host().send({{"command", "speaker"}, {"on", false}});
    AudioSessionPair::wait_session(pair.host(), "AudioState", [](const Json& s) { return audio_state_is(s, false, false); });
    pair.guest().send({{"command", "endSession"}});
    pair.guest().wait_for("SessionEnded", [](const Json& l) { return l["reason"] == "Sessão encerrada por você."; });
    pair.host().wait_for("SessionEnded", [](const Json& l) { return l["reason"] == "Sessão encerrada."; });
    for (const auto& text : {system_sound, microphone, playback})
        EXPECT_EQ(AudioSessionPair::count_notices(pair.host(), text), 1u) << text;
    EXPECT_EQ(AudioSessionPair::count_notices(pair.guest(), playback), 0u);
}

}  // namespace
