/*
 * Exercises append_log_line against real files in a temporary folder. The fixture steers it
 * through environment variables, which the logger looks up again on later calls, so a test can
 * move the log between two lines. The tests then read the files back to check line format,
 * owner-only access, folder choice and rotation. The environment belongs to the whole process, so
 * these tests must not run on parallel threads.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as written. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogFile : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with its own temporary folder
    // and no log from another test.
    void SetUp() override { setenv("APPDATA", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("APPDATA"); }
    fs::path log() const { return dir.path() / "Corvane" / "corvane.log"; }
    fs::path old_log() const { return dir.path() / "Corvane" / "corvane.old.log"; }
    corvane::testing::TempDir dir;
};

}  // namespace

TEST_F(LogFile, LineIsSecondsSpaceMessageNewline) {
    append_log_line("estado: conectado");
    append_log_line("");
    const std::string content = read_file(log());
    std::istringstream lines(content);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    const auto space = first.find(' ');
    ASSERT_NE(space, std::string::npos);
    const long long seconds = std::stoll(first.substr(0, space));
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    // Leaves room for a slow machine, as the clock is read again after the line was written.
    EXPECT_LE(std::llabs(now - seconds), 5);
    EXPECT_EQ(first.substr(space), " estado: conectado");
    EXPECT_EQ(second.back(), ' ');  // an empty message still has its space
    EXPECT_EQ(content.back(), '\n');
    // Only its owner may read it.
    EXPECT_EQ(fs::status(log()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(LogFile, WithoutAppDataTheFolderIsXdgConfigHomeThenDotConfig) {
    unsetenv("APPDATA");
    // Copied into a string because the setenv below may invalidate the pointer getenv returns.
    const std::string old_home = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str(), 1);
    append_log_line("xdg");
    unsetenv("XDG_CONFIG_HOME");
    append_log_line("home");
    setenv("HOME", old_home.c_str(), 1);
    EXPECT_TRUE(fs::exists(dir.path() / "xdg" / "Corvane" / "corvane.log"));
    EXPECT_TRUE(fs::exists(dir.path() / "home" / ".config" / "Corvane" / "corvane.log"));
}

TEST_F(LogFile, RotatesOnlyAboveOneMebibyteAndReplacesTheOldGeneration) {
    fs::create_directories(log().parent_path());
    // An ofstream does not create folders, hence the call above. The temporary closes at the end
    // of the statement, so the text is on disk before logging starts.
    std::ofstream(old_log()) << "previous generation";
    // A log of exactly 1 MiB is not rotated; the line is appended.
    { std::ofstream(log(), std::ios::binary) << std::string(1048576 - 0, 'x'); }
    fs::resize_file(log(), 1048576);
    // The size is checked before writing: at exactly 1048576 bytes this line still goes into the
    // old file and pushes it over the limit for the next call.
    append_log_line("a");
    EXPECT_GT(fs::file_size(log()), 1048576u);
    EXPECT_EQ(read_file(old_log()), "previous generation");
    // Now larger: the next call rotates, and its line starts the new log.
    append_log_line("b");
    EXPECT_GT(fs::file_size(old_log()), 1048576u);
    const std::string fresh = read_file(log());
    // Comparing everything after the first space also proves that "b" is the only line in the new
    // log.
    EXPECT_EQ(fresh.substr(fresh.find(' ')), " b\n");
}

TEST_F(LogFile, BlockedFolderIsSilentlyIgnored) {
    // A regular file with the folder's name makes creating the folder fail. It must still be there
    // afterwards, neither deleted nor replaced.
    std::ofstream(dir.path() / "Corvane") << "a file in the way";
    append_log_line("nada");  // must neither throw nor crash
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "Corvane"));
}
