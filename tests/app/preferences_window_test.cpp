// The menu's dialogs in the real program under Xvfb: the about box opens and closes; Preferences saved
// from the menu write the autostart entry, and the close password they set is asked for when the
// window is closed.

#include <gtest/gtest.h>

#include "app/program_fixture.hpp"

namespace corvane::testing {
namespace {

void click_label(Window window, const fs::path& probe, const std::string& label) {
    const auto rect = probe_rect(probe, label);
    ASSERT_TRUE(rect) << label << "\n" << read_file(probe);
    click_at(window, *rect);
}

// Clicks `label` until the widget shows `state`. On two busy cores a click from xdotool now and then
// leaves a widget hovered but untouched (cause not found yet); it is clicked again then, at most three
// times.
void click_until(Window window, const fs::path& probe, const std::string& label, const std::string& state) {
    bool reached = false;
    for (int attempt = 0; attempt < 3 && !reached; ++attempt) {
        click_label(window, probe, label);
        if (::testing::Test::HasFatalFailure()) return;
        reached = eventually([&] { return has_state(probe_widget(probe, label), state); }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(reached) << label << " never " << state << "\n" << read_file(probe);
}

// Typed only once the field holds the keyboard, or the first keys go nowhere.
void type_into(Window window, const fs::path& probe, const std::string& field, const std::string& text) {
    click_until(window, probe, field, "active");
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(std::system(("xdotool type --delay 20 '" + text + "'").c_str()), 0);
}

TEST_F(ProgramTest, PreferencesSavedFromTheMenuStartAtLoginAndGuardClosing) {
    const auto env = environment("prefs");
    auto program = start("prefs");
    const Window window = first_frame(*program, "prefs");
    ASSERT_NE(window, 0u);
    const fs::path probe = dir_.path() / "prefs" / "probe.json";

    // The about box first, closed again.
    click_label(window, probe, "•••");
    click_label(window, probe, "Sobre o Corvane");
    ASSERT_TRUE(probe_rect(probe, "sobre-linha-5")) << read_file(probe);
    click_label(window, probe, "Fechar");
    ASSERT_TRUE(in_time([&] { return !probe_has(probe, "sobre-linha-5"); })) << read_file(probe);

    click_label(window, probe, "•••");
    click_label(window, probe, "Configurações do aplicativo");
    click_until(window, probe, "Iniciar com o Linux", "checked");
    type_into(window, probe, "senha-fechamento-nova", "nova-senha");
    type_into(window, probe, "senha-fechamento-confirmar", "nova-senha");
    click_label(window, probe, "Salvar configurações");
    ASSERT_TRUE(probe_rect(probe, "Configurações do aplicativo salvas.")) << read_file(probe);
    EXPECT_FALSE(probe_has(probe, "Salvar configurações"));

    const fs::path entry = fs::path(env.at("XDG_CONFIG_HOME")) / "autostart" / "corvane.desktop";
    const std::string text = read_file(entry);
    const std::string program_path = fs::canonical(CORVANE_PROGRAM).string();
    EXPECT_NE(text.find("\nExec=\"" + program_path + "\" --minimized\n"), std::string::npos) << text;
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
    const Json settings = Json::parse(read_file(fs::path(env.at("APPDATA")) / "Corvane" / "settings.json"));
    EXPECT_EQ(settings.at("startOnLogin"), true);

    // Closing now asks for the password just set, and the right one ends the program.
    ask_to_close(screen_.display(), window);
    type_into(window, probe, "senha-de-fechamento", "nova-senha");
    ASSERT_EQ(std::system("xdotool key Return"), 0);
    EXPECT_EQ(program->end_code(), std::optional<int>(0)) << read_file(probe);
}

}  // namespace
}  // namespace corvane::testing
