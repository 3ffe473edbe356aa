/*
 * Covers how a second start of an edition finds the first, asks it to show its window and leaves.
 * The early tests run copies as child processes; the later ones claim within the test process and
 * read the requests directly through wait(). A claim is tied to an edition word and a folder, so
 * each test works in a fresh temporary folder. The last test joins both halves: a claim's request
 * travels through the show thread to a recording window and ends in a repaint.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "platform/main_window.hpp"
#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// The word selects the edition and the folder holds its lock and socket, so two copies compete
// when both arguments are the same.
ChildProcess start_copy(std::string_view word, const TempDir& folder) {
    return ChildProcess({CORVANE_INSTANCE_PROBE, std::string(word), folder.path().string()});
}

// A later copy of the edition leaves with exit code 0 after asking `first` to show itself.
void expect_second_start_raises(ChildProcess& first, std::string_view word, const TempDir& folder) {
    ChildProcess second = start_copy(word, folder);
    EXPECT_EQ(second.read_line(), "signalled");
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(first.read_line(), "show");
}

TEST(SingleInstance, SecondStartOfAnEditionRaisesTheFirstAndLeavesWhileTheOtherEditionRuns) {
    TempDir folder;
    ChildProcess first = start_copy(INSTANCE_WORD_NORMAL, folder);
    ASSERT_EQ(first.read_line(), "first");
    expect_second_start_raises(first, INSTANCE_WORD_NORMAL, folder);

    ChildProcess quick = start_copy(INSTANCE_WORD_QUICK, folder);
    EXPECT_EQ(quick.read_line(), "first");
    expect_second_start_raises(quick, INSTANCE_WORD_QUICK, folder);
    // Asked again once the other edition is running, to show that its start took nothing away from
    // the first copy.
    expect_second_start_raises(first, INSTANCE_WORD_NORMAL, folder);
}

TEST(SingleInstance, LockOfAKilledCopyIsTakenOver) {
    TempDir folder;
    {
        ChildProcess killed = start_copy(INSTANCE_WORD_NORMAL, folder);
        ASSERT_EQ(killed.read_line(), "first");
        killed.kill_hard();
    }
    // The folder is the same one the killed copy used, so whatever it left there must not keep the
    // next copy from becoming first.
    ChildProcess next = start_copy(INSTANCE_WORD_NORMAL, folder);
    ASSERT_EQ(next.read_line(), "first");
    expect_second_start_raises(next, INSTANCE_WORD_NORMAL, folder);
}

TEST(SingleInstance, RequestsPendingTogetherAreTakenByOneWait) {
    TempDir folder;
    // `first` holds the claim until the test ends. The later claims come from this same process
    // and must still find it taken, which a lock owned per process, such as an fcntl record lock,
    // would not give.
    auto first = claim_single_instance(INSTANCE_WORD_NORMAL, folder.path());
    ASSERT_EQ(first.role, InstanceRole::First);
    ASSERT_TRUE(first.show_requests);
    auto& requests = *first.show_requests;
    // A zero timeout only looks: with no request pending it comes back at once as TimedOut.
    EXPECT_EQ(requests.wait(0ms), ShowRequests::Wait::TimedOut);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(claim_single_instance(INSTANCE_WORD_NORMAL, folder.path()).role, InstanceRole::Signalled);
    // Three requests are pending here. One wait takes them together, so the look that follows
    // finds none, and a burst of starts raises the window once.
    EXPECT_EQ(requests.wait(), ShowRequests::Wait::Requested);
    EXPECT_EQ(requests.wait(0ms), ShowRequests::Wait::TimedOut);

    // A request made after the others were taken counts as a new one.
    EXPECT_EQ(claim_single_instance(INSTANCE_WORD_NORMAL, folder.path()).role, InstanceRole::Signalled);
    EXPECT_EQ(requests.wait(), ShowRequests::Wait::Requested);

    requests.close();
    // After close() even a wait without a timeout returns, which is how a waiting thread can be
    // told to end.
    EXPECT_EQ(requests.wait(), ShowRequests::Wait::Closed);
}

// Connects to `socket_path` as another user (the nobody account) from a child process; true once
// connected.
bool connect_as_another_user(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct then supplies the
    // terminator. A longer path would be cut and would name another file.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once setuid has given up root, the process may no longer
        // change its group.
        const bool other = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // A stream connect succeeds once the connection is queued at the listener, so `first` need
        // not be waiting for the child to finish.
        const bool connected =
            other && fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::_exit(connected ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and counts as not connected, as does a child that ended by a signal
    // instead of an exit code.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SingleInstance, ARequestFromAnotherUserIsTakenAndDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
    TempDir folder;
    auto first = claim_single_instance(INSTANCE_WORD_NORMAL, folder.path());
    ASSERT_EQ(first.role, InstanceRole::First);
    ASSERT_TRUE(first.show_requests);
    // Opened up by hand, so that the other user's request reaches the socket at all.
    const auto socket_path = folder.path() / "Corvane-App-Mostrar.sock";
    ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(socket_path.c_str(), 0777), 0);

    ASSERT_TRUE(connect_as_another_user(socket_path));
    // The foreign connection is already queued, yet the wait reports no request.
    EXPECT_EQ(first.show_requests->wait(0ms), ShowRequests::Wait::TimedOut);
    // A request from the same user still gets through afterwards, so the dropped one does not
    // block the queue.
    EXPECT_EQ(claim_single_instance(INSTANCE_WORD_NORMAL, folder.path()).role, InstanceRole::Signalled);
    EXPECT_EQ(first.show_requests->wait(), ShowRequests::Wait::Requested);
}

TEST(SingleInstance, LockAndSocketAreForThisUserOnly) {
    TempDir folder;
    auto first = claim_single_instance(INSTANCE_WORD_NORMAL, folder.path());
    ASSERT_EQ(first.role, InstanceRole::First);
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() / "Corvane-App-Instancia.lock").c_str(), &info), 0);
    // 077 selects the group and other bits: 0600 passes, 0640 leaves 040 and fails.
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(::stat((folder.path() / "Corvane-App-Mostrar.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST(SingleInstance, FolderIsTheRuntimeFolderOrAPrivateOneUnderTmp) {
    TempDir temp;
    EXPECT_EQ(instance_folder("/run/user/1000", temp.path()), std::filesystem::path("/run/user/1000"));

    const auto own = temp.path() / ("corvane-" + std::to_string(::getuid()));
    // A null, an empty and a relative runtime folder all lead to the private one. The first round
    // creates it; the next two find it there and must accept it as it stands.
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relativo"}) {
        EXPECT_EQ(instance_folder(runtime, temp.path()), own);
        struct stat info {};
        // lstat looks at the entry itself, so a link to a folder would not pass as a folder.
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }

    ::chmod(own.c_str(), 0755);  // another user could have placed a socket there
    EXPECT_EQ(instance_folder(nullptr, temp.path()), std::nullopt);
    std::filesystem::remove(own);
    // A link under the expected name is refused even though it leads to an existing folder.
    std::filesystem::create_directory_symlink(temp.path(), own);
    EXPECT_EQ(instance_folder(nullptr, temp.path()), std::nullopt);
    // Without a folder the claim still returns, with a role of its own instead of First or
    // Signalled.
    EXPECT_EQ(claim_single_instance(INSTANCE_WORD_NORMAL, std::nullopt).role, InstanceRole::Unprotected);
}

// Stands in for the real window and adds one word per call to a string, so a single comparison
// checks which calls came and in what order.
class RecordingWindow : public MainWindow {
public:
    void show_in_front() override { calls += "show "; }
    void keep_on_top() override { calls += "top "; }
    void flash() override { calls += "flash "; }
    std::string calls;
};

// The window slots are once-only for the whole process, so this is the one test that fills them.
TEST(BringWindowToFront, DoesNothingBeforeTheWindowExistsThenShowsRaisesAndRepaints) {
    std::mutex mutex;
    std::condition_variable repainted;
    int repaints = 0;
    // The callback runs on the test thread at first and for the show thread's request later, hence
    // the mutex and the condition variable around the counter.
    publish_ui_repaint([&] {
        std::lock_guard lock(mutex);
        ++repaints;
        repainted.notify_all();
    });
    // With no window published the call leaves nothing behind: no repaint and no topmost flag that
    // a later window would pick up.
    bring_window_to_front(true);
    EXPECT_EQ(repaints, 0);
    EXPECT_FALSE(take_window_topmost_flag());

    auto window = std::make_shared<RecordingWindow>();
    publish_main_window(window);
    publish_main_window(std::make_shared<RecordingWindow>());  // ignored: the first window stays
    bring_window_to_front(false);
    EXPECT_EQ(window->calls, "show flash ");
    EXPECT_FALSE(take_window_topmost_flag());
    EXPECT_EQ(repaints, 1);

    window->calls.clear();
    bring_window_to_front(true);
    EXPECT_EQ(window->calls, "show top flash ");
    // Taking the flag also clears it, so the second call gives false.
    EXPECT_TRUE(take_window_topmost_flag());
    EXPECT_FALSE(take_window_topmost_flag());
    EXPECT_EQ(repaints, 2);

    // The show thread raises the window without keeping it on top.
    TempDir folder;
    auto first = claim_single_instance(INSTANCE_WORD_QUICK, folder.path());
    ASSERT_TRUE(first.show_requests);
    window->calls.clear();
    {
        InstanceShowThread thread(first.show_requests);
        EXPECT_EQ(claim_single_instance(INSTANCE_WORD_QUICK, folder.path()).role, InstanceRole::Signalled);
        // The repaint may come before this lock is taken. The predicate checks the count first, so
        // an early notification is not lost.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(repainted.wait_for(lock, 10s, [&] { return repaints == 3; }));
    }
    EXPECT_EQ(repaints, 3);
    EXPECT_EQ(window->calls, "show flash ");
    EXPECT_FALSE(take_window_topmost_flag());
}

}  // namespace
