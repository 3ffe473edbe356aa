// "Instalar neste computador" in a private home: the copy and its mode, the one backup, the menu and
// desktop entries (checked by desktop-file-validate), the failures in their order, the host card's
// PORTÁTIL after installing from elsewhere, a full disk (a small tmpfs in a mount namespace of a
// child process) and links at the target.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/installer.hpp"
#include "app/text_rules.hpp"
#include "platform/folders.hpp"
#include "ui_driver.hpp"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
namespace it = app::install_text;

// Installs into a temporary tree. The paths below come from `temp_`, a member of the base class,
// so it exists before the environment overrides are built from it. A test names a source through
// APPIMAGE, starts the app, installs through the menu, then compares the files on disk with the
// status message.
class InstallerTest : public UiTest {
protected:
    InstallerTest() {
        // The overrides are already in place here, since members are initialised before the
        // constructor's body. Desktop has to exist for its entry to be written: the installer does
        // not create it.
        fs::create_directories(home());
        fs::create_directories(desktop());
    }

    fs::path home() const { return temp_.path() / "home"; }
    fs::path desktop() const { return home() / "Desktop"; }
    fs::path installed() const { return temp_.path() / "data" / "Programs" / "Corvane" / "corvane"; }
    fs::path backup() const { return installed().parent_path() / "corvane.old"; }
    fs::path menu_entry() const { return temp_.path() / "data" / "applications" / "corvane.desktop"; }
    fs::path desktop_entry() const { return desktop() / "corvane.desktop"; }

    // A downloaded "program" at `path`, its bytes `content`; the installer's source from now on.
    void downloaded(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        // Mode 0600, with no execute bit, so finding 0755 on the installed copy shows that the
        // installer sets the mode and does not carry it over from the source.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        run_from(path);
    }
    void run_from(const fs::path& path) {
        // The earlier override is destroyed before the next is built, so two never exist for the
        // same variable.
        appimage_.reset();
        appimage_.emplace("APPIMAGE", path);
    }

    // The normal edition whose `portable` is asked of this computer, as the program does.
    void start_normal() {
        app.reset();
        auto s = services();
        // Installs the real check in place of whatever `services()` supplies, so the card's label
        // follows APPIMAGE and the files in the temporary tree.
        s.running_outside_install = [] { return running_outside_install(); };
        app = app::create_client_app(std::move(s), {});
        frame();
    }

    // From the menu, as the user does.
    void install() {
        // The first click opens the menu; the entry can only be clicked once it is on screen.
        click("•••");
        click(std::string(it::menu_entry));
    }

    // Without a message this gives an empty string, so a text comparison fails in the ordinary way
    // and no empty value is dereferenced.
    std::string status_text() const { return app->status_message ? app->status_message->text : std::string(); }
    std::string installed_message() const { return app::fill_placeholder(it::installed, installed().string()); }

    // Returns what the tool prints, errors included, followed by its exit code on a line. A valid
    // entry gives exactly "0\n"; a warning adds text before the code, and a machine without the
    // tool gives the shell's complaint and 127, so both fail the comparison.
    static std::string validate(const fs::path& entry) {
        std::string output;
        if (std::FILE* pipe = ::popen(("desktop-file-validate '" + entry.string() + "' 2>&1; echo $?").c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
            ::pclose(pipe);
        }
        return output;
    }

    ScopedEnv home_{"HOME", temp_.path() / "home"};
    ScopedEnv config_{"XDG_CONFIG_HOME", temp_.path() / "config"};
    ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
    // Empty until `run_from` is called, because each test picks its own source and may change it
    // halfway.
    std::optional<ScopedEnv> appimage_;
};

TEST_F(InstallerTest, AFirstInstallCopiesAndWritesBothEntries) {
    downloaded(temp_.path() / "Downloads" / "corvane", "primeira");
    start_normal();
    EXPECT_TRUE(shown("PORTÁTIL"));
    install();
    EXPECT_EQ(status_text(), installed_message());
    EXPECT_EQ(app->status_message->level, NoticeLevel::Success);
    EXPECT_EQ(SettingsTest::read_file(installed()), "primeira");
    EXPECT_EQ(fs::status(installed()).permissions(), static_cast<fs::perms>(0755));
    EXPECT_FALSE(fs::exists(backup()));
    for (const auto& entry : {menu_entry(), desktop_entry()}) {
        ASSERT_TRUE(fs::exists(entry)) << entry;
        EXPECT_EQ(validate(entry), "0\n") << entry;
        // The closing quote and line end are part of the search, so the whole path must be quoted
        // and no argument may follow it.
        EXPECT_NE(SettingsTest::read_file(entry).find("Exec=\"" + installed().string() + "\"\n"), std::string::npos);
    }
    // The running program is still the downloaded one.
    EXPECT_TRUE(app->portable);
    EXPECT_TRUE(shown("PORTÁTIL"));
}

TEST_F(InstallerTest, ASecondInstallFromElsewhereKeepsOneBackup) {
    downloaded(temp_.path() / "Downloads" / "corvane", "primeira");
    start_normal();
    install();
    ASSERT_EQ(status_text(), installed_message());
    // Planted after the first install, so the second one meets both an installed copy and an old
    // backup. "primeira" must then move to the backup and "mais antiga" disappear.
    std::ofstream(backup()) << "mais antiga";

    // The app is not restarted: the installer looks up its source at each run. The different file
    // name also shows that the target's name does not depend on the source's.
    downloaded(temp_.path() / "outra" / "corvane-nova", "segunda");
    install();
    EXPECT_EQ(status_text(), installed_message());
    EXPECT_EQ(SettingsTest::read_file(installed()), "segunda");
    EXPECT_EQ(SettingsTest::read_file(backup()), "primeira") << "the older backup is replaced";
    EXPECT_EQ(fs::status(installed()).permissions(), static_cast<fs::perms>(0755));
}

TEST_F(InstallerTest, FromTheInstalledCopyNothingIsCopiedAndTheEntriesAreWrittenAgain) {
    downloaded(temp_.path() / "Downloads" / "corvane", "primeira");
    start_normal();
    install();
    ASSERT_EQ(status_text(), installed_message());
    // With both entries gone, finding them at the end proves that the second run wrote them.
    fs::remove(menu_entry());
    fs::remove(desktop_entry());
    // The inode number identifies the file itself. Equal content would not be enough, since a
    // fresh copy of the same bytes would pass too.
    struct stat before {};
    ASSERT_EQ(::stat(installed().c_str(), &before), 0);

    run_from(installed());
    install();
    EXPECT_EQ(status_text(), installed_message());
    struct stat after {};
    ASSERT_EQ(::stat(installed().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a copy";
    EXPECT_FALSE(fs::exists(backup()));
    EXPECT_TRUE(fs::exists(menu_entry()));
    EXPECT_TRUE(fs::exists(desktop_entry()));
    // The same app instance changes its answer here, so the check for running outside the install
    // is made again and not just at start.
    EXPECT_FALSE(app->portable);
    EXPECT_TRUE(shown("INSTALADO"));
}

TEST_F(InstallerTest, AMissingDesktopFolderStillSucceeds) {
    // A plain remove is enough because the folder is still empty. The last check of this test
    // makes sure that the installer does not create it.
    fs::remove(desktop());
    downloaded(temp_.path() / "Downloads" / "corvane", "primeira");
    start_normal();
    install();
    EXPECT_EQ(status_text(), installed_message());
    EXPECT_TRUE(fs::exists(menu_entry()));
    EXPECT_FALSE(fs::exists(desktop()));
}

// Each failure ends the run with its message; whatever was done before it stays.
TEST_F(InstallerTest, FailuresEndTheRunWithTheirMessage) {
    const fs::path data = temp_.path() / "data";
    const fs::path applications = data / "applications";
    // `copied` records how far the run got: the program is copied before the menu entry is
    // written, so failures of the menu step leave it installed, while earlier ones leave nothing
    // at the target.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string message_start;
        bool copied;
    } cases[] = {
        {"the applications folder cannot be written",
         [&] {
             fs::create_directories(applications);
             // Root writes anywhere: a folder where the entry's temporary file goes stops it too.
             fs::create_directories(applications / "corvane.desktop.tmp" / "x");
             // Write permission goes last, since creating the folders inside needs it.
             fs::permissions(applications, fs::perms::owner_read | fs::perms::owner_exec);
         },
         std::string(it::menu_shortcut_failed.substr(0, it::menu_shortcut_failed.find("{}"))), true},
        {"no applications folder can be made",
         [&] {
             fs::create_directories(data);
             // A regular file with the folder's name makes creating the folder fail, for root as
             // well.
             std::ofstream(applications) << "arquivo";
         },
         std::string(it::no_menu_folder), true},
        {"the program folder cannot be made",
         [&] {
             fs::create_directories(data);
             std::ofstream(data / "Programs") << "arquivo";
         },
         app::fill_placeholder(it::cannot_create_folder, installed().parent_path().string(), ""), false},
        {"the source is gone", [&] { run_from(temp_.path() / "sumiu" / "corvane"); },
         std::string(it::cannot_copy.substr(0, it::cannot_copy.find("{}"))), false},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty tree; the downloaded program lies outside `data` and is
        // written again below.
        fs::remove_all(data);
        fs::remove_all(desktop());
        fs::create_directories(desktop());
        downloaded(temp_.path() / "Downloads" / "corvane", "primeira");
        // Has to follow `downloaded`, which sets the source: the last case replaces it with a path
        // that does not exist.
        c.arrange();
        start_normal();
        install();
        // The message, then the system's text wherever the message has a place for it.
        EXPECT_EQ(status_text().substr(0, c.message_start.size()), c.message_start) << c.what << ": " << status_text();
        // A start ending in a space was cut just before the system's text, so a message of the
        // same length would lack the cause.
        if (c.message_start.back() == ' ') {
            EXPECT_GT(status_text().size(), c.message_start.size()) << c.what;
        }
        EXPECT_EQ(app->status_message->level, NoticeLevel::Error) << c.what;
        EXPECT_EQ(fs::exists(installed()), c.copied) << c.what;
        // Desktop exists in all the cases, so a missing entry means that the run stopped before
        // that step.
        EXPECT_FALSE(fs::exists(desktop_entry())) << c.what << ": nothing after the failing step";
        EXPECT_TRUE(app->portable) << c.what;
        // Gives back the write permission taken away above; otherwise an ordinary user could not
        // empty the tree for the next case.
        fs::permissions(data, fs::perms::owner_all, fs::perm_options::add);
        if (fs::is_directory(applications)) fs::permissions(applications, fs::perms::owner_all, fs::perm_options::add);
    }
}

// Runs `work` in a child process of its own mount namespace (a user namespace with it when not root),
// with a tmpfs of `size` mounted at `folder`; what `work` returns comes back, or the reason it could
// not run.
std::string on_small_disk(const fs::path& folder, const char* size, const std::function<std::string()>& work) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    // The child gets a copy of the parent's memory, so `work` can use what it captured by
    // reference, but its changes stay in the child. The pipe is the one way back for the result.
    const pid_t child = ::fork();
    if (child == 0) {
        // Does not return: `_exit` ends the child without unwinding, so it neither runs the
        // remaining tests nor destroys its copy of the fixture.
        auto finish = [&](const std::string& text) {
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        };
        // Read before `unshare`, because inside a new user namespace the process has no mapped IDs
        // until the maps are written.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) finish("no mount namespace");
            // The kernel lets an unprivileged process write `gid_map` only after setgroups is
            // denied, so this comes first. Each map covers a single ID: for user 1000 the line is
            // "0 1000 1", root inside and 1000 outside.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Makes all mounts private first; with shared propagation the tmpfs would also appear in
        // the parent's namespace and cover the real folder there.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
            finish("no tmpfs");
        finish(work());
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file, which comes when the child's write end closes, as the parent's own
    // is closed already. Reading before `waitpid` keeps a long text from blocking the child on a
    // full pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// Sorted, because directory iteration has no defined order. Each name is followed by a space, so a
// folder holding just the program gives "corvane ".
std::string folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) text += name + " ";
    return text;
}

// The new copy does not fit: the installed copy keeps working, nothing half-written stays, and the
// message names the cause.
TEST_F(InstallerTest, AFullDiskLeavesTheInstalledCopyAsItWas) {
    // 256 KiB against a disk of 64 KiB: the copy must run out of space partway. The source lies
    // outside the small disk and takes none of it.
    downloaded(temp_.path() / "Downloads" / "corvane", std::string(256 * 1024, 'n'));
    const fs::path folder = installed().parent_path();
    fs::create_directories(folder);
    const std::string outcome = on_small_disk(folder, "64k", [&] {
        // Written inside the child because the fresh tmpfs hides whatever the folder held before.
        std::ofstream(installed()) << "primeira";
        fs::permissions(installed(), static_cast<fs::perms>(0755));
        const app::InstallReport report = app::install_program();
        // Short content is returned as it is, longer content as its size, so a wrongly replaced
        // program shows up as "262144 bytes" and not as a wall of text.
        const std::string now = SettingsTest::read_file(installed());
        return report.text + "|" + (now.size() < 64 ? now : std::to_string(now.size()) + " bytes") + "|" +
               folder_listing(folder);
    });
    // Three parts: the message with the cause, the old content, and a listing with neither a
    // temporary file nor a backup. If the small disk could not be set up, the reason appears here
    // instead.
    EXPECT_EQ(outcome, app::fill_placeholder(it::cannot_copy, "No space left on device") + "|primeira|corvane ");
}

// A link at the target is replaced by the copy; what it points at is never written.
TEST_F(InstallerTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    const fs::path pointed = temp_.path() / "alheio" / "programa";
    const struct {
        const char* what;
        bool pointed_exists;
    } cases[] = {{"a dangling link", false}, {"a link to another file", true}};
    for (const auto& c : cases) {
        fs::remove_all(temp_.path() / "data");
        fs::remove_all(pointed.parent_path());
        // The pointed file's folder exists even for the dangling link, so writing through the link
        // would succeed in creating the file, and the check on `pointed` would notice it.
        fs::create_directories(pointed.parent_path());
        if (c.pointed_exists) std::ofstream(pointed) << "de outro";
        fs::create_directories(installed().parent_path());
        fs::create_symlink(pointed, installed());
        downloaded(temp_.path() / "Downloads" / "corvane", "primeira");
        start_normal();
        install();
        EXPECT_EQ(status_text(), installed_message()) << c.what;
        // Needed besides the content check, since reading follows links and would find "primeira"
        // through one as well.
        EXPECT_FALSE(fs::is_symlink(installed())) << c.what;
        EXPECT_EQ(SettingsTest::read_file(installed()), "primeira") << c.what;
        EXPECT_EQ(fs::exists(pointed), c.pointed_exists) << c.what;
        if (c.pointed_exists) {
            EXPECT_EQ(SettingsTest::read_file(pointed), "de outro") << c.what;
        }
    }
}

}  // namespace
}  // namespace corvane::testing
