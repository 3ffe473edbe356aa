// The quick-support edition as a whole program under Xvfb, against the local signalling service: its
// narrow window without a top bar (looked at in the window's own pixels) showing the service's ID and
// code, a driver guest let in with them, and the copy installed from the menu starting on its own.

#include <gtest/gtest.h>

#include <cstdint>

#include "app/program_fixture.hpp"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t page_grey = 0xF3F6FA;
constexpr std::uint32_t white = 0xFFFFFF;

// A point in the band where the 50-px top bar would be, left of everything the Home draws.
bool top_band_is(const Screen& screen, Window window, std::uint32_t rgb) {
    return in_time([&] { return screen.pixel(window, 8, 25) == rgb; });
}

// VmRSS of /proc/PID/status, with its anonymous and file-backed parts.
std::string resident_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, text;
    while (std::getline(status, line)) {
        for (const char* key : {"VmRSS:", "RssAnon:", "RssFile:"}) {
            if (line.rfind(key, 0) != 0) continue;
            if (!text.empty()) text += ", ";
            text += key;
            text += " " + line.substr(line.find_first_not_of(" \t", std::strlen(key)));
        }
    }
    return text;
}

// The support ID and the access code as the window shows them.
std::string shown_id(const fs::path& probe) { return probe_label_matching(probe, R"(\d{3} \d{3} \d{3})"); }
std::string shown_code(const fs::path& probe) { return probe_label_matching(probe, R"([A-Z0-9]{3} [A-Z0-9]{3})"); }

class QuickProgramTest : public ProgramTest {
protected:
    void expect_quick_home(const Program& program, const std::string& name) {
        const Window window = first_frame(program, name);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(screen_.utf8_property(window, "_NET_WM_NAME"), "Corvane · Suporte rápido");
        EXPECT_EQ(screen_.size(window), std::make_pair(480, 640));
        const fs::path probe = dir_.path() / name / "probe.json";
        const std::string id = shown_id(probe);
        ASSERT_FALSE(id.empty()) << read_file(probe);
        bool registered = false;
        for (const auto& client : signal_.clients())
            registered |= client.value("host", false) && client.value("code", "") == without_spaces(id);
        EXPECT_TRUE(registered) << "the service's ID: " << id;
        EXPECT_FALSE(shown_code(probe).empty()) << read_file(probe);
        EXPECT_TRUE(probe_has(probe, "Suporte rápido"));
        EXPECT_FALSE(probe_has(probe, "topo")) << "no top bar";
        EXPECT_TRUE(top_band_is(screen_, window, page_grey))
            << std::hex << screen_.pixel(window, 8, 25) << ": the page, not the white top bar";
        const auto card = probe_rect(probe, "cartao-id");
        ASSERT_TRUE(card);
        EXPECT_NEAR((*card)[2], 480 - 2 * 24, 1) << "the card takes the column's width";
    }
};

TEST_F(QuickProgramTest, TheQuickEditionOpensNarrowWithoutATopBar) {
    auto quick = start("rapido", {"--quick"});
    expect_quick_home(*quick, "rapido");
    if (HasFatalFailure()) return;
    figure("quick edition RSS with its Home shown: " + resident_memory(quick->pid()));
}

TEST_F(QuickProgramTest, AnExecutableNamedSuporteIsTheQuickEdition) {
    const fs::path named = dir_.path() / "Corvane-Suporte";
    std::error_code error;
    fs::create_hard_link(CORVANE_PROGRAM, named, error);
    if (error) fs::copy_file(CORVANE_PROGRAM, named);
    Program program({named.string()}, environment("nomeado"));
    expect_quick_home(program, "nomeado");
}

// From the menu of the normal edition the program copies itself into the install folder and writes
// its menu entry; the running copy stays PORTÁTIL. Started from the entry's Exec line, the installed
// copy opens its own window and calls itself INSTALADO.
TEST_F(QuickProgramTest, TheCopyInstalledFromTheMenuOpensItsWindow) {
    auto program = start("instalar");
    const Window window = first_frame(*program, "instalar");
    ASSERT_NE(window, 0u);
    const fs::path probe = dir_.path() / "instalar" / "probe.json";
    ASSERT_TRUE(probe_rect(probe, "PORTÁTIL"));
    const auto menu = probe_rect(probe, "•••");
    ASSERT_TRUE(menu);
    click_at(window, *menu);
    const auto install = probe_rect(probe, "Instalar neste computador");
    ASSERT_TRUE(install) << read_file(probe);
    const auto clicked = std::chrono::steady_clock::now();
    click_at(window, *install);
    const fs::path installed = dir_.path() / "instalar" / "share" / "Programs" / "Corvane" / "corvane";
    const std::string done = "Corvane instalado em " + installed.string() + ". Os atalhos foram criados.";
    ASSERT_TRUE(probe_rect(probe, done)) << read_file(probe);
    figure("installing " + std::to_string(fs::file_size(installed) >> 20) + " MiB: message after " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked)
                              .count()) +
           " ms");
    EXPECT_TRUE(probe_has(probe, "PORTÁTIL")) << "the running copy is still the one outside";
    EXPECT_EQ(fs::status(installed).permissions(), static_cast<fs::perms>(0755));

    const std::string entry = read_file(dir_.path() / "instalar" / "share" / "applications" / "corvane.desktop");
    const std::string exec_line = "Exec=\"" + installed.string() + "\"\n";
    ASSERT_NE(entry.find(exec_line), std::string::npos) << entry;
    program->kill_hard();

    fs::remove(probe);
    Program copy({installed.string()}, environment("instalar"));
    ASSERT_NE(first_frame(copy, "instalar"), 0u) << "the installed copy opens its window";
    EXPECT_TRUE(probe_rect(probe, "INSTALADO")) << read_file(probe);
    EXPECT_FALSE(shown_id(probe).empty());
}

// The quick edition as host: a driver guest joins with the ID and code its window shows, through the
// consent prompt; the Session tab brings the top bar, the end of the session takes it away again.
TEST_F(ProgramSessionTest, ADriverJoinsTheQuickEditionAndTheSessionTabHasTheTopBar) {
    auto env = environment("rapido");
    env["CORVANE_ICE_ADDRESSES"] = "127.0.0.2";
    program_ = std::make_unique<Program>(std::vector<std::string>{CORVANE_PROGRAM, "--quick"}, env);
    const Window window = first_frame(*program_, "rapido");
    ASSERT_NE(window, 0u);
    const fs::path probe = dir_.path() / "rapido" / "probe.json";
    const std::string id = shown_id(probe);
    const std::string code = shown_code(probe);
    ASSERT_FALSE(id.empty() || code.empty()) << read_file(probe);
    ASSERT_TRUE(top_band_is(screen_, window, page_grey));

    auto& guest = start_driver("Suporte", "127.0.0.1");
    guest.send({{"command", "connect"}, {"code", without_spaces(id)}, {"accessCode", code}});
    const auto allow = enabled_rect(probe, "Permitir sessão");
    ASSERT_TRUE(allow) << "the consent prompt shows";
    click_at(window, *allow);
    EXPECT_EQ(guest.wait_for("SessionStarted", {}, driver_limit).value("role", ""), "Guest");
    EXPECT_TRUE(in_time([&] { return probe_has(probe, "Sessão · " + id) && probe_has(probe, "topo"); }))
        << read_file(probe);
    EXPECT_TRUE(top_band_is(screen_, window, white)) << std::hex << screen_.pixel(window, 8, 25);

    guest.send({{"command", "endSession"}});
    guest.wait_for("SessionEnded", {}, driver_limit);
    EXPECT_TRUE(in_time([&] { return !probe_has(probe, "topo") && probe_has(probe, "Suporte rápido"); }))
        << read_file(probe);
    EXPECT_TRUE(top_band_is(screen_, window, page_grey));
}

}  // namespace
}  // namespace corvane::testing
