// The probe file, the fonts and the engine-driver lines of the scripted engine.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "app/kit/fonts.hpp"
#include "app/ui_probe.hpp"
#include "command_line_writer.hpp"
#include "core/json_writer.hpp"
#include "event_line_reader.hpp"
#include "event_lines.hpp"
#include "support/temp_dir.hpp"

namespace corvane::testing {
namespace {

// Gives the file's whole text, or an empty string when it can't be opened, so a missing file shows
// up as a failed comparison. Each call opens the path again and so sees what the latest frame left
// there.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UiProbe, WritesAFrameOnlyWhenItsWidgetsChanged) {
    TempDir dir;
    const auto file = dir.path() / "probe.json";
    app::UiProbe probe(file);
    // The last two arguments are opposite corners, while the file holds x, y, width and height:
    // 110 - 10 = 100 and 64 - 20 = 44.
    auto widget = app::UiProbe::widget("Conectar", "button", ImVec2(10, 20), ImVec2(110, 64));
    widget.fill = 0xEF2329;
    widget.state = {"disabled"};

    probe.begin_frame();
    probe.record(widget);
    probe.end_frame(1, ImVec2(1120, 740));
    // The whole text is compared, so the key order, the one decimal on each number and the final
    // newline are all part of the format. The read follows end_frame directly: the file must be
    // complete when that call returns.
    EXPECT_EQ(read(file),
              R"({"frame":1,"widgets":[{"fill":"#EF2329","kind":"button","label":"Conectar","rect":[10.0,20.0,100.0,44.0],)"
              R"("state":["disabled"]}],"window":{"height":740.0,"width":1120.0}})"
              "\n");

    probe.begin_frame();
    probe.record(widget);
    probe.end_frame(2, ImVec2(1120, 740));
    // A new frame number alone is no change, so the file still names frame 1.
    EXPECT_NE(read(file).find(R"("frame":1)"), std::string::npos) << "same widgets: not written again";

    // The cleared state is the only difference from frame 2, and it must be enough to cause a
    // write.
    widget.state.clear();
    probe.begin_frame();
    probe.record(widget);
    probe.end_frame(3, ImVec2(1120, 740));
    EXPECT_NE(read(file).find(R"("frame":3)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "probe.json.tmp"));

    // Every frame's number and time, the unchanged one too.
    std::istringstream times(read(dir.path() / "probe.json.frames"));
    std::vector<std::pair<unsigned long long, long long>> lines;
    // Reads number and time in pairs until an extraction fails, which at the end of the text ends
    // the loop without adding a half-read pair.
    for (std::pair<unsigned long long, long long> line; times >> line.first >> line.second;) lines.push_back(line);
    // Must stop the test on failure, because the lines below index elements 0 and 2.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, 1u);
    EXPECT_EQ(lines[2].first, 3u);
    // Equal times are allowed, since frames this short may end within one tick.
    EXPECT_LE(lines[0].second, lines[2].second);
}

TEST(Fonts, EveryFontHasTheProgramsCharacters) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The scale of 1.5 applies to every font built here; app::font is still asked for the unscaled
    // size.
    app::build_fonts(*io.Fonts, 1.5f);
    io.FontDefault = app::font(app::FontFace::Sans, app::body_text_size);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels makes ImGui build the atlas if that hasn't happened yet. The pixels
    // themselves aren't used, but the glyph lookups below need a built atlas.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    ASSERT_TRUE(io.Fonts->IsBuilt());
    EXPECT_EQ(io.Fonts->Fonts.Size, static_cast<int>(app::used_fonts().size()));
    // Scaled sizes are rounded to whole pixels: a size of 15 would give 22.5 and then 23.
    EXPECT_EQ(io.FontDefault->FontSize, std::round(app::body_text_size * 1.5f));
    // Every character here fits one UTF-16 unit, so the loop can treat each unit as a whole
    // character. One beyond U+FFFF would be split into two surrogates and looked up wrongly.
    const std::u16string characters = u"ãçéÁÇÕúâêô·×–—“”•…€✓ĀžŁő";
    for (const auto& key : app::used_fonts()) {
        ImFont* font = app::font(key.face, key.size);
        ASSERT_NE(font, nullptr);
        for (const char16_t c : characters) {
            // The plain FindGlyph would return the fallback glyph for a missing character and hide
            // the gap.
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << "face " << static_cast<int>(key.face) << " size " << key.size << " U+" << std::hex << int(c);
        }
    }
    ImGui::DestroyContext();
}

TEST(EngineDriverLines, EveryEventLineReadsBackAsItself) {
    // Keys stand in alphabetical order at every level, nested objects included, because that is
    // how the writer puts them out. A line added in another order would fail the comparison even
    // if it were read correctly. HostPresence appears with and without its code, which is
    // optional.
    const std::string lines[] = {
        R"({"code":"482915730","event":"HostPresence"})",
        R"({"event":"HostPresence"})",
        R"({"code":"K7M4QP","event":"AccessCodeChanged"})",
        R"({"body":"Olá","event":"PortalMessage","from":"Gestor"})",
        R"({"event":"Notice","level":"Error","text":"Sem conexão"})",
        R"({"event":"IncomingRequest","peerLabel":"Convidado","requestId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"event":"GuestStatus","level":"Success","text":"ok"})",
        R"({"event":"GuestFinished"})",
        R"({"event":"SessionStarted","peerName":"Caixa","permissions":{"audio":true,"clipboard":false,"control":true,"files":false},)"
        R"("role":"Guest","sessionCode":"482915730","sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e","unattended":false,"verificationCode":"123456"})",
        R"({"event":"Session","session":{"count":2,"index":1,"kind":"ScreenInfo"},"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"event":"Session","session":{"id":"t1","kind":"FileOffered","name":"a.txt","size":12},"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"event":"Session","session":{"kind":"RemoteVideoStarted"},"sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"event":"SessionEnded","reason":"fim","sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"code":"111222333","event":"DeviceStatus","finished":true,"name":"Balcão","online":true,"reportedCode":"999888777"})",
        R"({"event":"FileToSendChosen","path":"/tmp/a b.pdf","sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
        R"({"agentToken":"t","event":"EnrollResult","message":"ok","ok":true})",
        R"({"event":"SaveTargetChosen","id":"t1","sessionId":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
    };
    for (const auto& line : lines) {
        auto event = engine_driver::read_event_line(line);
        ASSERT_TRUE(event) << line << ": " << event.error().message;
        EXPECT_EQ(write_json(engine_driver::event_line(*event)), line);
    }
    // Refused in turn: an unknown event, an unknown level, a number where the code must be a
    // string, and further text after a complete object.
    for (const char* bad : {R"({"event":"Nada"})", R"({"event":"Notice","text":"x","level":"Aviso"})",
                            R"({"event":"HostPresence","code":7})", R"({"event":"GuestFinished"} {})"}) {
        EXPECT_FALSE(engine_driver::read_event_line(bad)) << bad;
    }
}

TEST(EngineDriverLines, CommandsAreWrittenAsTheDriverReadsThem) {
    const Uuid id = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    // The flags go by position: true, false, true, false must come out with control and clipboard
    // on, files and audio off.
    EXPECT_EQ(write_json(engine_driver::host_command_line(HostCommand::Decide{id, true, Permissions{true, false, true, false}})),
              R"({"accept":true,"command":"decide","permissions":{"audio":false,"clipboard":true,"control":true,"files":false},)"
              R"("requestId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    // An absent last argument leaves its key out altogether; it isn't written as null.
    EXPECT_EQ(write_json(engine_driver::connect_line("482915730", "K7M4QP", std::nullopt)),
              R"({"accessCode":"K7M4QP","code":"482915730","command":"connect"})");
    EXPECT_EQ(write_json(engine_driver::probe_line("111222333", id)),
              R"({"code":"111222333","command":"probe","deviceId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    EXPECT_EQ(write_json(engine_driver::session_command_line(SessionCommand::EndByUser{})), R"({"command":"endSession"})");
    EXPECT_EQ(write_json(engine_driver::session_command_line(SessionCommand::Input{WireInput::Key{"KeyA", true}})),
              R"({"command":"input","input":{"code":"KeyA","down":true,"type":"key"}})");
}

}  // namespace
}  // namespace corvane::testing
