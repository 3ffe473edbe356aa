/*
 * Checks how the program's edition is chosen and what window each edition gets. The first test
 * gives app::judge_quick_mode a table of start facts (arguments, executable path, AppImage path)
 * and compares its answer row by row. The second asks app::describe_window for both editions and
 * compares their titles and sizes. Neither test starts a program or opens a window.
 */
#include <gtest/gtest.h>

#include "app/edition.hpp"
#include "app/window_description.hpp"

namespace corvane::testing {
namespace {

TEST(Edition, TheQuickEditionIsChosenBySwitchFileNameOrAppFolder) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> executable;
        std::optional<std::filesystem::path> appimage;
        bool quick;
    };
    // The switch has to match exactly, so "--Quick" and "--quick=1" leave the normal edition,
    // while words in a file name match in any case ("SUPORTE"). A folder name counts when it is a
    // ".app" bundle; a plain folder "suporte" around the executable does not.
    const Case cases[] = {
        {{}, "/opt/corvane/corvane", std::nullopt, false},
        {{"--minimized", "--quick"}, "/opt/corvane/corvane", std::nullopt, true},
        {{"--Quick"}, "/opt/corvane/corvane", std::nullopt, false},
        {{"--quick=1"}, "/opt/corvane/corvane", std::nullopt, false},
        {{}, "/home/ana/Corvane-SUPORTE", std::nullopt, true},
        {{}, "/home/ana/CorvaneQuick.exe", std::nullopt, true},
        // Only the part before the last dot counts.
        {{}, "/home/ana/suporte.tar.gz", std::nullopt, true},
        {{}, "/home/ana/corvane.suporte", std::nullopt, false},
        // A name whose only dot leads is used whole.
        {{}, "/home/ana/.quick", std::nullopt, true},
        // The Kelvin sign lower-cases to "k" by Unicode.
        {{}, "/home/ana/QUIC\u212A", std::nullopt, true},
        {{}, "/Applications/Corvane Suporte.app/bin/corvane", std::nullopt, true},
        {{}, "/Applications/Corvane.app/bin/corvane", std::nullopt, false},
        {{}, "/home/ana/suporte/corvane", std::nullopt, false},
        {{}, std::nullopt, std::nullopt, false},
        // Started from an AppImage: its file name decides, not the mounted executable.
        {{}, "/tmp/.mount_Corvan1/usr/bin/corvane", "/home/ana/Corvane-Suporte-x86_64.AppImage", true},
        {{}, "/tmp/.mount_Corvan1/usr/bin/corvane", "/home/ana/Corvane-x86_64.AppImage", false},
    };
    for (const auto& c : cases) {
        // A missing executable path is valid input: without the switch it gives the normal
        // edition, and the failure text prints "-" for it.
        app::EditionFacts facts{c.arguments, c.executable, c.appimage};
        EXPECT_EQ(app::judge_quick_mode(facts), c.quick)
            << ::testing::PrintToString(c.arguments) << " " << (c.executable ? c.executable->string() : "-");
    }
}

TEST(Edition, EachEditionHasItsWindowAndInstanceWord) {
    const auto normal = app::describe_window(false);
    EXPECT_EQ(normal.title, "Corvane 0.4.8");
    // Compared as one tuple in the order width, height, minimum width, minimum height, so a
    // failure shows the four sizes together.
    EXPECT_EQ(std::tie(normal.width, normal.height, normal.min_width, normal.min_height),
              std::make_tuple(1120, 740, 860, 580));
    EXPECT_EQ(normal.app_id, "corvane");
    ASSERT_TRUE(normal.icon);
    EXPECT_EQ(normal.icon->width, 1120);
    EXPECT_EQ(normal.icon->height, 1120);

    const auto quick = app::describe_window(true);
    EXPECT_EQ(quick.title, "Corvane · Suporte rápido");
    EXPECT_EQ(std::tie(quick.width, quick.height, quick.min_width, quick.min_height),
              std::make_tuple(480, 640, 420, 600));
}

}  // namespace
}  // namespace corvane::testing
