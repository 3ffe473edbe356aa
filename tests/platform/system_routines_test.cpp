/*
 * Checks the routines that meet the desktop system: computer name, folders, desktop entries, start
 * on login, web addresses and the clipboard. Folder tests share a fixture that points HOME into a
 * temporary folder and clears the variables that would override it, then each test sets the ones
 * it needs. Desktop entries are written to disk and also read by outside readers,
 * desktop-file-validate and GLib, not just compared as text. Environment variables and the
 * clipboard owner belong to the whole process, so the first are put back after each test and the
 * second is filled in one test.
 */
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "platform/clipboard.hpp"
#include "platform/computer_name.hpp"
#include "platform/folders.hpp"
#include "platform/shortcut.hpp"
#include "platform/start_on_login.hpp"
#include "platform/web_browser.hpp"
#include "support/file_text.hpp"
#include "support/service_process.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;
namespace fs = std::filesystem;

namespace {

TEST(ComputerName, IsTrimmedCutToEightyCharactersOrTheFallback) {
    const std::string hundred_a(100, 'a');
    std::string eighty_ç;
    // "ç" takes two bytes in UTF-8, so the 80 characters are 160 bytes. A cut at 80 bytes would
    // keep 40 of them.
    for (int i = 0; i < 80; ++i) eighty_ç += "ç";
    const struct {
        std::string raw;
        std::string expected;
    } cases[] = {
        {"estacao-01", "estacao-01"},
        {" \t recepcao \n", "recepcao"},
        {"\u3000nome\u00a0", "nome"},  // Unicode white space, not only ASCII
        {hundred_a, std::string(80, 'a')},
        {eighty_ç + "x", eighty_ç},  // characters, not bytes
        {"   ", "Dispositivo remoto"},
        {"", "Dispositivo remoto"},
        {"pc\xff", "pc\uFFFD"},
    };
    // A name that is blank after trimming gives the fallback, and a byte that is not valid UTF-8
    // becomes U+FFFD instead of spoiling the whole name.
    for (const auto& c : cases) EXPECT_EQ(computer_name_from(c.raw), c.expected) << c.raw;
    // The real name differs from machine to machine, so it is only checked for not being empty.
    const std::string here = computer_name();
    EXPECT_FALSE(here.empty());
}

// Sets environment variables for one test and puts the old values back.
class Environment {
public:
    void set(const char* name, const std::optional<fs::path>& value) {
        const char* old = std::getenv(name);
        // The old value is copied before the variable changes, because the pointer from getenv may
        // not survive a setenv. Each call adds an entry, also for a name that was set before.
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        // Goes backwards so that the oldest value wins. A variable that was "a" and was set to
        // "b", then "c", has saved "a" and "b"; restoring "b" and then "a" ends at "a", while
        // going forwards would leave "b".
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    // Names with their earlier values in the order they were set; nullopt means the variable did
    // not exist, which differs from an empty one.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Gives each test an empty home folder and an environment without the overriding variables, so
// results do not depend on the account that runs the tests.
class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir.path() / "home";
        fs::create_directories(home);
        env.set("HOME", home);
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "USERPROFILE", "APPIMAGE"})
            env.set(name, std::nullopt);
    }
    void write_user_dirs(const std::string& text) {
        fs::create_directories(home / ".config");
        // Opening the stream this way empties an existing file, so each call replaces the earlier
        // settings.
        std::ofstream(home / ".config" / "user-dirs.dirs") << text;
    }

    TempDir dir;
    fs::path home;
    // Declared after `dir` so that it is destroyed first: the environment is put back before the
    // temporary folder it points to is removed.
    Environment env;
};

TEST_F(Folders, InstallFolderFollowsLocalAppDataThenXdgDataHome) {
    EXPECT_EQ(install_dir(), home / ".local/share/Programs/Corvane");
    EXPECT_EQ(installed_executable(), home / ".local/share/Programs/Corvane/corvane");
    env.set("XDG_DATA_HOME", dir.path() / "data");
    EXPECT_EQ(install_dir(), dir.path() / "data/Programs/Corvane");
    // Both variables are set now, and LOCALAPPDATA wins over XDG_DATA_HOME.
    env.set("LOCALAPPDATA", dir.path() / "local");
    EXPECT_EQ(install_dir(), dir.path() / "local/Programs/Corvane");
    env.set("LOCALAPPDATA", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    // With none of the three variables the path becomes relative to the working directory.
    EXPECT_EQ(install_dir(), fs::path("./Programs/Corvane"));
    // Asking for the install folder does not create it.
    EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(Folders, DownloadsFolderOrHome) {
    EXPECT_EQ(downloads_dir(), home);
    std::ofstream(home / "Downloads") << "um arquivo, não uma pasta";
    // A plain file named Downloads does not count as the folder, so the answer is still the home
    // folder.
    EXPECT_EQ(downloads_dir(), home);
    fs::remove(home / "Downloads");
    fs::create_directory(home / "Downloads");
    EXPECT_EQ(downloads_dir(), home / "Downloads");

    write_user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/Transferências\"\n");
    EXPECT_EQ(downloads_dir(), home / "Downloads");  // named, but not there
    fs::create_directory(home / "Transferências");
    EXPECT_EQ(downloads_dir(), home / "Transferências");

    const fs::path profile = dir.path() / "perfil";
    fs::create_directories(profile);
    env.set("USERPROFILE", profile);
    // USERPROFILE takes the place of HOME here. The configured folder under the old home still
    // exists, but the profile itself is the answer until it has its own Downloads.
    EXPECT_EQ(downloads_dir(), profile);
    fs::create_directory(profile / "Downloads");
    EXPECT_EQ(downloads_dir(), profile / "Downloads");

    env.set("USERPROFILE", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_EQ(downloads_dir(), fs::path("."));
}

TEST_F(Folders, UserDirsFileLines) {
    const fs::path file = dir.path() / "user-dirs.dirs";
    // The lines cover a trailing slash, an absolute path, blanks around the name and the equals
    // sign with an escaped quote inside, $HOME alone, a relative path, a longer variable name that
    // merely begins with $HOME, and a repeated key.
    std::ofstream(file) << "# comentário\n"
                           "XDG_DESKTOP_DIR=\"$HOME/Área de Trabalho/\"\n"
                           "XDG_DOWNLOAD_DIR=\"/srv/baixados\"\n"
                           "  XDG_MUSIC_DIR = \"$HOME/M\\\"usica\"\n"
                           "XDG_PICTURES_DIR=\"$HOME\"\n"
                           "XDG_VIDEOS_DIR=\"relativo/videos\"\n"
                           "XDG_TEMPLATES_DIR=\"$HOMEX/modelos\"\n"
                           "XDG_DOWNLOAD_DIR=\"/srv/baixados-2\"\n";
    const fs::path h = "/home/ana";
    EXPECT_EQ(xdg_user_dir("XDG_DESKTOP_DIR", file, h), h / "Área de Trabalho");
    EXPECT_EQ(xdg_user_dir("XDG_DOWNLOAD_DIR", file, h), fs::path("/srv/baixados-2"));  // the last line counts
    EXPECT_EQ(xdg_user_dir("XDG_MUSIC_DIR", file, h), h / "M\"usica");
    EXPECT_EQ(xdg_user_dir("XDG_PICTURES_DIR", file, h), h);
    // Neither a relative value nor $HOMEX is turned into a path: the result is nullopt, the same
    // as for a file that does not exist.
    EXPECT_EQ(xdg_user_dir("XDG_VIDEOS_DIR", file, h), std::nullopt);
    EXPECT_EQ(xdg_user_dir("XDG_TEMPLATES_DIR", file, h), std::nullopt);
    EXPECT_EQ(xdg_user_dir("XDG_DESKTOP_DIR", dir.path() / "nenhum", h), std::nullopt);
}

TEST_F(Folders, KnownFolders) {
    EXPECT_EQ(known_folder_path(KnownFolder::Desktop), std::nullopt);  // no desktop folder on this account
    fs::create_directory(home / "Desktop");
    EXPECT_EQ(known_folder_path(KnownFolder::Desktop), home / "Desktop");
    write_user_dirs("XDG_DESKTOP_DIR=\"$HOME/Mesa\"\n");
    // The settings name a folder that is missing, and the existing Desktop is not used in its
    // place. Downloads behaves differently: there the default folder is the fallback.
    EXPECT_EQ(known_folder_path(KnownFolder::Desktop), std::nullopt);
    fs::create_directory(home / "Mesa");
    EXPECT_EQ(known_folder_path(KnownFolder::Desktop), home / "Mesa");

    EXPECT_EQ(known_folder_path(KnownFolder::Programs), home / ".local/share/applications");
    // Nothing in the test made this folder, so asking for Programs creates it, whereas Desktop has
    // to exist already.
    EXPECT_TRUE(fs::is_directory(home / ".local/share/applications"));
    env.set("XDG_DATA_HOME", dir.path() / "data");
    EXPECT_EQ(known_folder_path(KnownFolder::Programs), dir.path() / "data/applications");

    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    // Without a home there is no answer at all, unlike install_dir() and downloads_dir(), which
    // fall back to the working directory.
    EXPECT_EQ(known_folder_path(KnownFolder::Programs), std::nullopt);
    EXPECT_EQ(known_folder_path(KnownFolder::Desktop), std::nullopt);
}

TEST_F(Folders, OnlyTheInstalledCopyCountsAsInstalledAlsoThroughALink) {
    const fs::path installed = dir.path() / "Programs/Corvane/corvane";
    fs::create_directories(installed.parent_path());
    std::ofstream(installed) << "programa";
    const fs::path elsewhere = dir.path() / "corvane";
    std::ofstream(elsewhere) << "programa";
    fs::create_symlink(installed, dir.path() / "atalho");

    // The three paths in this group are the same file by its own name, by a link and by a detour
    // through "..", so a plain comparison of the path text would not do.
    EXPECT_FALSE(running_outside_install(installed, installed));
    EXPECT_FALSE(running_outside_install(dir.path() / "atalho", installed));
    EXPECT_FALSE(running_outside_install(dir.path() / "Programs/../Programs/Corvane/corvane", installed));
    EXPECT_TRUE(running_outside_install(elsewhere, installed));
    // When either side does not exist the program counts as outside the install, here with nothing
    // installed and below with the running file gone.
    EXPECT_TRUE(running_outside_install(elsewhere, dir.path() / "nada-instalado"));
    EXPECT_TRUE(running_outside_install(dir.path() / "sumiu", installed));

    // This test program is not installed; an AppImage is judged by its own file.
    EXPECT_TRUE(running_outside_install());
    // Makes the installed path dir/Programs/Corvane/corvane, the file created above. APPIMAGE
    // names the link to it, so the running copy now counts as installed.
    env.set("LOCALAPPDATA", dir.path());
    env.set("APPIMAGE", dir.path() / "atalho");
    EXPECT_FALSE(running_outside_install());
}

TEST_F(Folders, ShortcutIsAValidDesktopEntry) {
    // The folder name holds quotes, a dollar sign, a percent sign and spaces, each of which the
    // Exec line has to carry without changing its meaning.
    const fs::path target = dir.path() / "Programas \"novos\" $HOME 100%/corvane";
    const fs::path shortcut = dir.path() / std::string(SHORTCUT_FILE_NAME);
    ASSERT_TRUE(create_shortcut(shortcut, target, target.parent_path()).ok());
    std::ifstream in(shortcut);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Comment=Corvane · Acesso remoto\n"), std::string::npos);
    // The raw string is the text in the file, escaped twice. Quoting turns a quote into a
    // backslash and a quote, then the string rules of the entry double the backslash. A percent
    // sign is doubled because a single one starts a field code.
    const std::string exec = "Exec=\"" + dir.path().string() + R"(/Programas \\"novos\\" \\$HOME 100%%/corvane")";
    EXPECT_NE(text.find(exec + "\n"), std::string::npos) << text;
    EXPECT_EQ(fs::status(shortcut).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // The temporary file used while writing must not stay next to the finished entry.
    EXPECT_FALSE(fs::exists(dir.path() / "corvane.desktop.tmp"));

    ChildProcess validate({"/usr/bin/desktop-file-validate", shortcut.string()});
    EXPECT_EQ(validate.read_line(), std::nullopt);  // not a single warning or hint
    EXPECT_EQ(validate.wait_exit(), 0);

    // Written again over an existing entry; a missing folder is the system's error text.
    EXPECT_TRUE(create_shortcut(shortcut, target, target.parent_path()).ok());
    // The parent folder does not exist and is not created, so the call fails and hands back the
    // system's message.
    auto failed = create_shortcut(dir.path() / "nenhuma/corvane.desktop", target, dir.path());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST_F(Folders, TheRunningExecutableIsTheAppImageOrThisProgram) {
    const auto self = running_executable();
    ASSERT_TRUE(self);
    EXPECT_TRUE(self->is_absolute());
    EXPECT_TRUE(fs::equivalent(*self, "/proc/self/exe"));
    env.set("APPIMAGE", dir.path() / "Corvane.AppImage");
    // The APPIMAGE value is returned as given; no file of that name exists in this test.
    EXPECT_EQ(running_executable(), dir.path() / "Corvane.AppImage");
}

// The Exec argv as GLib, the session managers' reader of desktop entries, makes it; empty when it
// refuses the entry.
std::vector<std::string> glib_command(const fs::path& entry) {
    std::vector<std::string> words;
    // GLib gives null when it cannot load the entry, and also when the program in its Exec line
    // cannot be found. That is why the calling test creates a real executable first.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr) return words;
    gchar** argv = nullptr;
    // The command line still carries its shell quoting, which the parse removes. Field codes are
    // not expanded here. `argv` is filled on success alone, so it is freed inside this branch.
    if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr)) {
        for (gchar** word = argv; *word != nullptr; ++word) words.emplace_back(*word);
        g_strfreev(argv);
    }
    g_object_unref(info);
    return words;
}

// Every character the Exec quoting reserves that a session can start, and a space, in the executable's path.
TEST_F(Folders, StartOnLoginIsAValidAutostartEntryAndGoesAway) {
    const fs::path config = dir.path() / "config";
    env.set("XDG_CONFIG_HOME", config);
    const fs::path entry = config / "autostart" / "corvane.desktop";
    // A raw string, so the path really holds one backslash between a and b, beside the quotes,
    // backticks and dollar sign.
    const fs::path executable = dir.path() / R"(Meus "apps" `x` $HOME a\b/corvane)";
    fs::create_directories(executable.parent_path());
    std::ofstream(executable) << "#!/bin/sh\n";
    fs::permissions(executable, fs::perms::owner_all);

    // A missing entry, and a missing folder, are no failure.
    EXPECT_TRUE(remove_start_on_login().ok());
    ASSERT_TRUE(write_start_on_login(executable, {"--minimized"}).ok());
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The backslash in a\b becomes two by quoting and four by the string rules of the entry. The
    // quote, backtick and dollar sign each get two backslashes in front. The argument needs no
    // quotes.
    const std::string exec =
        "Exec=\"" + dir.path().string() + R"(/Meus \\"apps\\" \\`x\\` \\$HOME a\\\\b/corvane" --minimized)";
    EXPECT_NE(text.find(exec + "\n"), std::string::npos) << text;
    // Readable by others but not executable, unlike the shortcut, which carries the owner's
    // execute bit.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms(0644));
    ChildProcess validate({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validate.read_line(), std::nullopt);  // not a single warning or hint
    EXPECT_EQ(validate.wait_exit(), 0);
    // The round trip: after both layers of escaping are undone, GLib must arrive at the exact path
    // and the one argument.
    EXPECT_EQ(glib_command(entry), (std::vector<std::string>{executable.string(), "--minimized"}));

    ASSERT_TRUE(remove_start_on_login().ok());
    EXPECT_FALSE(fs::exists(entry));
    // Removing twice is fine, as the entry's absence is the wanted result.
    EXPECT_TRUE(remove_start_on_login().ok());

    // Without XDG_CONFIG_HOME: the home folder's .config; a folder that cannot be made is the system's text.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_TRUE(write_start_on_login(executable, {"--minimized"}).ok());
    EXPECT_TRUE(fs::exists(home / ".config/autostart/corvane.desktop"));
    std::ofstream(dir.path() / "arquivo") << "não é uma pasta";
    // XDG_CONFIG_HOME now names a plain file, so no autostart folder can be made below it. Writing
    // fails, while removing still succeeds because no entry can exist there.
    env.set("XDG_CONFIG_HOME", dir.path() / "arquivo");
    const auto failed = write_start_on_login(executable, {"--minimized"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Not a directory");
    EXPECT_TRUE(remove_start_on_login().ok());
}

// An entry the session would not start is refused, and the entry set before stays.
TEST_F(Folders, StartOnLoginRefusesWhatTheSessionCannotStart) {
    env.set("XDG_CONFIG_HOME", dir.path() / "config");
    const fs::path entry = dir.path() / "config" / "autostart" / "corvane.desktop";
    const fs::path good = dir.path() / "bom" / "corvane";
    // This program exists and is executable, which leaves the percent sign in its path as the
    // reason for the refusal.
    const fs::path with_percent = dir.path() / "100%" / "corvane";
    for (const auto& program : {good, with_percent}) {
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    ASSERT_TRUE(write_start_on_login(good, {"--minimized"}).ok());
    // Kept as the reference: after each refusal the entry must still have exactly this text.
    const std::string written = file_text(entry);

    const struct {
        const char* what;
        fs::path executable;
        std::string error;
    } cases[] = {
        // What /proc/self/exe names once the running file was removed or replaced.
        {"a removed program", fs::path(good.string() + " (deleted)"), "No such file or directory"},
        {"a folder", good.parent_path(), "Permission denied"},
        {"a '%' in the path", with_percent, "caminho do programa não aceito pela sessão: " + with_percent.string()},
    };
    // `what` goes into each message so that a failure names its case. ASSERT guards error(), which
    // is read only from a failed result.
    for (const auto& c : cases) {
        const auto refused = write_start_on_login(c.executable, {"--minimized"});
        ASSERT_FALSE(refused.ok()) << c.what;
        EXPECT_EQ(refused.error(), c.error) << c.what;
        EXPECT_EQ(file_text(entry), written) << c.what;
    }
}

TEST(WebAddress, OnlyHttpsReachesTheOpenerAsOneArgumentWithoutAShell) {
    const struct {
        const char* address;
        bool openable;
    } cases[] = {
        {"https://www.corvane.com.br", true},
        {"https://exemplo.com/a?b=1&c=$(id)`id`;d'e'", true},
        {"http://www.corvane.com.br", false},
        {"HTTPS://www.corvane.com.br", false},
        {"https://", false},
        {"https://a b", false},
        {"https://a\nb", false},
        {"file:///etc/passwd", false},
        {"--help", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_web_address(c.address), c.openable) << c.address;

    TempDir dir;
    Environment env;
    const char* old_path = std::getenv("PATH");
    env.set("PATH", dir.path().string() + ":" + (old_path != nullptr ? old_path : "/usr/bin:/bin"));
    // A stand-in opener that writes its arguments, one a line, and renames the file into place.
    const fs::path opener = dir.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nd=\"${0%/*}\"\nprintf '%s\\n' \"$#\" \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args\"\n";
    fs::permissions(opener, fs::perms::owner_all);

    const std::string address = "https://exemplo.com/a?b=1&c=$(id)`id`;d'e'";
    ASSERT_TRUE(open_web_address(address).ok());
    // The opener runs in a process of its own and may finish after open_web_address() has
    // returned, so the result is polled for.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "args"); }, std::chrono::minutes(1)));
    // The leading 1 is the argument count. The address follows unchanged, with $(id) and the
    // backticks neither run nor split.
    EXPECT_EQ(file_text(dir.path() / "args"), "1\n" + address + "\n");

    const auto refused = open_web_address("http://www.corvane.com.br");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Endereço não permitido.");

    // No opener can be found through this PATH, so the failure to start one must reach the caller
    // as an error, not get lost in the child.
    env.set("PATH", dir.path() / "vazio");
    const auto missing = open_web_address("https://www.corvane.com.br");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Não foi possível abrir o navegador: No such file or directory");
}

// A clipboard owner whose answer the test chooses: it returns `next`, or throws when told to. An
// attempt is counted before the throw, while the text is stored only when nothing is thrown.
class FakeClipboard : public ClipboardOwner {
public:
    ClipboardPlacement place_text(const std::string& text) override {
        ++attempts;
        if (throws) throw std::runtime_error("falhou");
        placed = text;
        return next;
    }
    int attempts = 0;
    bool throws = false;
    ClipboardPlacement next = ClipboardPlacement::Placed;
    std::string placed;
};

// The owner slot is once-only for the whole process, so this is the one test that fills it.
TEST(Clipboard, LimitRetriesAndTexts) {
    // Before an owner is published the copy fails with a message of its own, different from the
    // one an owner that threw leaves behind.
    EXPECT_EQ(copy_text_to_clipboard("oi").error(), "Área de transferência indisponível neste sistema.");
    auto owner = std::make_shared<FakeClipboard>();
    publish_clipboard_owner(owner);

    std::string limit;
    // Each "é" is two bytes, so this text is exactly at the limit in characters and twice over it
    // in bytes. It must be accepted.
    for (std::size_t i = 0; i < CLIPBOARD_COPY_MAX_CHARS; ++i) limit += "é";
    EXPECT_TRUE(copy_text_to_clipboard(limit).ok());
    EXPECT_EQ(owner->placed, limit);
    owner->attempts = 0;
    EXPECT_EQ(copy_text_to_clipboard(limit + "a").error(), "Texto acima do limite permitido.");
    // The length is checked first: a text one character too long never reaches the owner.
    EXPECT_EQ(owner->attempts, 0);

    owner->next = ClipboardPlacement::Busy;
    EXPECT_EQ(copy_text_to_clipboard("oi").error(),
              "Não foi possível copiar: The native clipboard is not accessible due to being held by another party.");
    // The counter was reset above and the refused text added nothing, so the six attempts belong
    // to this one call. A busy clipboard is tried again, up to that number, before the error is
    // given.
    EXPECT_EQ(owner->attempts, 6);
    owner->next = ClipboardPlacement::Refused;
    EXPECT_EQ(copy_text_to_clipboard("oi").error(),
              "Não foi possível copiar: Unknown error while interacting with the clipboard: "
              "Could not place the specified text to the clipboard");

    owner->throws = true;
    // The exception stays inside the copy call and comes out as an error text.
    EXPECT_EQ(copy_text_to_clipboard("oi").error(), "Área de transferência indisponível.");
    owner->throws = false;
    owner->next = ClipboardPlacement::Placed;
    // The owner would work again, but after a throw it is no longer used. This state lasts, so the
    // step has to come last in the test.
    EXPECT_EQ(copy_text_to_clipboard("oi").error(), "Área de transferência indisponível.");
}

}  // namespace
