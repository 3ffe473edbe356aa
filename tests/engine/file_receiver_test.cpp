// The incoming file against a fake transfer channel and a real folder: what the peer and the user do,
// what ends up on disk.

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "engine/file_receiver.hpp"
#include "fake_transfer_port.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

// The transfer most tests offer. Ids such as "outro" stand for a transfer the receiver is not
// working on.
const std::string id = "4a1c9f0e-6d3b-4a57-9a0e-2f4f1c8d7b21";

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string encoded(std::string_view bytes) { return base64_encode(bytes); }

// Drives one FileReceiver the way a session would: the helpers play the peer (start, chunk, end)
// and the user (decide). Each helper blocks until the receiver's task has returned, so a test can
// look at the disk and at the port's two channels right after the call. Tests take expected
// messages and events off the port as they go, since quiet() fails on leftovers.
class FileReceiverTest : public ::testing::Test {
protected:
    // Built anew for every call, so a test that changes files_permitted affects the next call.
    ReceiverContext context() { return ReceiverContext{port, runtime.blocking_pool(), files_permitted}; }

    void start(const std::string& transfer, const std::string& name, std::uint64_t size) {
        TransferMessage::Start message{transfer, name, size};
        runtime.block_on(receiver.on_start(context(), std::move(message)));
    }
    // A path accepts the offer and names the final file; nullopt refuses it, or cancels a transfer
    // already accepted.
    void decide(const std::string& transfer, std::optional<std::filesystem::path> path) {
        runtime.block_on(receiver.decide(context(), transfer, std::move(path)));
    }
    void chunk(const std::string& transfer, const std::string& data) {
        TransferMessage::Chunk message{transfer, data};
        runtime.block_on(receiver.on_chunk(context(), std::move(message)));
    }
    void end(const std::string& transfer) {
        TransferMessage::End message{transfer};
        runtime.block_on(receiver.on_end(context(), std::move(message)));
    }

    // Offered and accepted into `destination`; the answer and the first progress text are checked.
    void accept(const std::string& name, std::uint64_t size) {
        // Takes the offer, the answer and the first progress text off the port, so the caller goes
        // on with both channels empty.
        start(id, name, size);
        (void)port.next_posted();
        decide(id, destination);
        EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Accept{id}));
        EXPECT_EQ(port.next_detail(), "0% · " + name);
        // The part file exists from the acceptance on, before any chunk has come.
        EXPECT_TRUE(std::filesystem::exists(part));
    }

    Runtime runtime{1, 2};
    FakeTransferPort port;
    FileReceiver receiver;
    bool files_permitted = true;
    // Has to stay above the two paths, which are built from it in order of declaration.
    TempDir dir;
    std::filesystem::path destination = dir.path() / "a.txt";
    // The part file sits in the destination's own folder, under the destination's name plus a
    // suffix.
    std::filesystem::path part = dir.path() / "a.txt.corvane-part";
};

TEST_F(FileReceiverTest, OfferShowsTheCleanedNameAndWaits) {
    // The folders in front of the name must go, and so must the question mark and the colon, while
    // the accented letter stays.
    start(id, "..\\..\\Windows\\rel?at:ório.txt", 10);
    auto event = port.next_posted();
    EXPECT_EQ(std::get<SessionEvent::FileOffered>(event.value).name, "relatório.txt");
    EXPECT_EQ(std::get<SessionEvent::FileOffered>(event.value).id, id);
    EXPECT_EQ(std::get<SessionEvent::FileOffered>(event.value).size, 10u);
    // No answer goes to the peer until the user decides.
    EXPECT_TRUE(port.quiet());
    ASSERT_TRUE(receiver.current().has_value());
    EXPECT_FALSE(receiver.current()->accepted());
}

TEST_F(FileReceiverTest, OffersThatCannotBeTakenAreRefusedSilently) {
    files_permitted = false;
    start(id, "a.txt", 1);
    // Without permission the peer gets its refusal and the user is shown nothing, not even the
    // offer.
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    EXPECT_FALSE(receiver.current().has_value());
    EXPECT_TRUE(port.quiet());

    files_permitted = true;
    start(id, "a.txt", 1);
    (void)port.next_posted();
    // One transfer at a time: the newcomer is refused under its own id and the first one goes on
    // undisturbed.
    start("outro", "b.txt", 1);  // while one is offered
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{"outro"}));
    decide(id, destination);
    (void)port.next_sent();
    (void)port.next_posted();
    start("terceiro", "c.txt", 1);  // while one is being received
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{"terceiro"}));
    EXPECT_EQ(receiver.current()->id, id);
    EXPECT_TRUE(port.quiet());
}

TEST_F(FileReceiverTest, RefusalAndDecisionsForOtherFiles) {
    start(id, "a.txt", 1);
    (void)port.next_posted();
    // A decision counts only for the id on offer. For another id it neither answers the peer nor
    // creates a file.
    decide("outro", destination);
    EXPECT_TRUE(port.quiet());
    decide(id, std::nullopt);
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    EXPECT_FALSE(receiver.current().has_value());
    EXPECT_FALSE(std::filesystem::exists(part));
    decide(id, destination);  // no longer offered
    EXPECT_TRUE(port.quiet());
}

TEST_F(FileReceiverTest, CompleteFileReplacesTheDestination) {
    // The old content is there to show when the destination changes: it must survive until the end
    // message.
    std::ofstream(destination) << "versão antiga, mais longa que a nova";
    // One byte more than the first chunk holds. After that chunk 12288 of 12289 bytes are in,
    // 99.99%, which must show as 99% and not be rounded up to 100%.
    const std::string data(12289, 'x');
    accept("a.txt", data.size());
    chunk(id, encoded(std::string_view(data).substr(0, 12288)));
    EXPECT_EQ(port.next_detail(), "99% · a.txt");
    chunk(id, encoded(std::string_view(data).substr(12288)));
    EXPECT_EQ(port.next_detail(), "100% · a.txt");
    // All bytes have arrived, yet only the end message puts the new file in place of the old one.
    EXPECT_EQ(read_all(destination), "versão antiga, mais longa que a nova");
    end(id);
    EXPECT_EQ(port.next_detail(), "Recebido · a.txt");
    EXPECT_EQ(port.next_notice(NoticeLevel::Success), "Arquivo recebido e salvo em " + destination.string());
    EXPECT_EQ(read_all(destination), data);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(receiver.current().has_value());
    EXPECT_TRUE(port.quiet());
}

TEST_F(FileReceiverTest, EmptyFileIsSaved) {
    // A size of zero still gives the "0%" text that accept() checks, so the percentage must not
    // divide by the size blindly. With no bytes expected, an end without chunks is complete.
    accept("a.txt", 0);
    end(id);
    EXPECT_EQ(port.next_detail(), "Recebido · a.txt");
    (void)port.next_notice(NoticeLevel::Success);
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_EQ(std::filesystem::file_size(destination), 0u);
}

// What a peer sends after the user accepted a file of 4 bytes; none of it may leave a file under the
// final name, nor a part file once the transfer is over.
struct HostileCase {
    std::string what;  // the case's name
    std::vector<std::pair<std::string, std::string>> chunks;  // id, data
    std::string end_id;                                       // empty: no end
    std::string notice;                                       // empty: none
};

// Joins the fixture with the table of cases, so every case gets a fresh folder, port and receiver.
class HostilePeer : public FileReceiverTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePeer, NeverLeavesAFileUnderTheFinalName) {
    const HostileCase& c = GetParam();
    accept("a.txt", 4);
    // Keeps sending even after the receiver has given the file up, as a peer might; the late
    // chunks and the end must then cause no second refusal.
    for (const auto& [chunk_id, data] : c.chunks) chunk(chunk_id, data);
    if (!c.end_id.empty()) end(c.end_id);
    // The progress texts of the chunks that counted are not what this test is about.
    std::string notice;
    while (auto event = port.posted.try_recv()) {
        if (auto* n = std::get_if<SessionEvent::Notice>(&event->value)) notice = n->text;
    }
    EXPECT_EQ(notice, c.notice);
    // The sender learns that the file it sent was given up.
    if (!c.notice.empty()) {
        EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    }
    EXPECT_FALSE(std::filesystem::exists(destination));
    // Of the cases below only AnotherId gets here: its chunk and its end name a different
    // transfer, so the accepted one is still waiting with nothing received.
    if (receiver.current()) {
        // Still running: the part file is all there is, and the next end of this id gives it up.
        EXPECT_TRUE(std::filesystem::exists(part));
        end(id);
        EXPECT_EQ(port.next_notice(), "O arquivo chegou incompleto e não foi salvo.");
        EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    }
    EXPECT_TRUE(port.quiet());
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(destination));
}

// Four base64 characters carry three bytes. BeyondTheSize therefore brings 3 + 3 = 6 bytes for a
// file of 4, and OneChunkBeyondTheSize brings 5 in a single chunk. The BadBase64 chunks have a
// missing pad, leftover bits that are not zero, a space, a line break and a pad in the middle;
// none of them counts, so the end finds the file incomplete. EarlyEnd stops at 3 of 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePeer,
    ::testing::Values(
        HostileCase{"BeyondTheSize", {{id, "YWJj"}, {id, "ZGVm"}}, id, "O arquivo excedeu o tamanho autorizado."},
        HostileCase{"OneChunkBeyondTheSize", {{id, "YWJjZGU="}}, "", "O arquivo excedeu o tamanho autorizado."},
        HostileCase{"AnotherId", {{"outro", "YWJjZA=="}}, "outro", ""},
        HostileCase{"BadBase64",
                    {{id, "YWJjZA="}, {id, "YWJjZB=="}, {id, "YWJj ZA=="}, {id, "YWJjZA==\n"}, {id, "YW=jZA=="}},
                    id,
                    "O arquivo chegou incompleto e não foi salvo."},
        HostileCase{"EarlyEnd", {{id, "YWJj"}}, id, "O arquivo chegou incompleto e não foi salvo."},
        HostileCase{"EndWithoutChunks", {}, id, "O arquivo chegou incompleto e não foi salvo."}),
    [](const auto& info) { return info.param.what; });

TEST_F(FileReceiverTest, ChunksBeforeTheAcceptanceAreNotCounted) {
    start(id, "a.txt", 4);
    (void)port.next_posted();
    // This chunk holds all four bytes, but it comes before the user's answer and is dropped. The
    // end after the acceptance therefore finds 0 of 4 bytes.
    chunk(id, "YWJjZA==");
    EXPECT_EQ(receiver.current()->received, 0u);
    decide(id, destination);
    (void)port.next_sent();
    (void)port.next_posted();
    end(id);
    EXPECT_EQ(port.next_notice(), "O arquivo chegou incompleto e não foi salvo.");
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(port.quiet());
}

TEST_F(FileReceiverTest, EndOfAnOfferDropsItSilently) {
    start(id, "a.txt", 4);
    (void)port.next_posted();
    // The peer withdraws before the user has answered: the offer goes away with neither a refusal
    // nor a notice.
    end(id);
    EXPECT_FALSE(receiver.current().has_value());
    EXPECT_TRUE(port.quiet());
}

TEST_F(FileReceiverTest, SecondAcceptanceKeepsWhatWasWrittenAndRefusalRemovesIt) {
    accept("a.txt", 8);
    chunk(id, "YWJjZA==");
    (void)port.next_detail();
    // A second acceptance with another path changes nothing: no new answer, no second part file,
    // and the four bytes already written stay.
    decide(id, dir.path() / "b.txt");
    EXPECT_EQ(read_all(part), "abcd");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.txt.corvane-part"));
    EXPECT_TRUE(port.quiet());

    // Refusing in the middle of a transfer cancels it. The chunk and the end that follow belong to
    // no transfer and are ignored.
    decide(id, std::nullopt);
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    EXPECT_FALSE(receiver.current().has_value());
    EXPECT_FALSE(std::filesystem::exists(part));
    chunk(id, "ZWZnaA==");
    end(id);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(port.quiet());
}

TEST_F(FileReceiverTest, PartFileThatCannotBeCreated) {
    start(id, "a.txt", 4);
    (void)port.next_posted();
    // The folder "falta" does not exist, so opening the part file fails. The peer's first answer
    // is then a refusal, with no acceptance before it.
    decide(id, dir.path() / "falta" / "a.txt");
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    EXPECT_EQ(port.next_notice(), "Não foi possível criar o arquivo: No such file or directory");
    EXPECT_FALSE(receiver.current().has_value());
}

TEST_F(FileReceiverTest, DestinationThatCannotBeReplaced) {
    // A folder with something in it stands where the file should go. The part file can still be
    // written beside it, so the failure comes only at the end, when the file is to take its final
    // name.
    std::filesystem::create_directories(destination / "dentro");
    accept("a.txt", 4);
    chunk(id, "YWJjZA==");
    (void)port.next_detail();
    end(id);
    EXPECT_EQ(port.next_notice(), "Não foi possível salvar o arquivo: Is a directory");
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    EXPECT_TRUE(port.quiet());
    // A failed replacement removes the part file too, and leaves the folder in its place as it
    // was.
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_TRUE(std::filesystem::is_directory(destination / "dentro"));
}

TEST_F(FileReceiverTest, WriteErrorGivesTheFileUp) {
    // The file-size limit of this process makes the second write fail (EFBIG instead of the signal).
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Ignored because the default action of SIGXFSZ ends the process; the old handler is kept so
    // that it can be put back.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, so it can be raised again without privileges. The first
    // chunk fills the file to exactly 4 bytes, and the second would start at the limit and fails.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    accept("a.txt", 8);
    chunk(id, "YWJjZA==");
    (void)port.next_detail();
    chunk(id, "ZWZnaA==");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, old_handler);
    // The limit holds for the whole process, so it is lifted before these checks, whose own output
    // may go to a file.
    EXPECT_EQ(port.next_notice(), "Não foi possível gravar o arquivo: File too large");
    EXPECT_EQ(port.next_sent(), TransferMessage(TransferMessage::Reject{id}));
    EXPECT_TRUE(port.quiet());
    EXPECT_FALSE(receiver.current().has_value());
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(FileReceiverTest, SessionEndRemovesThePartFileSilently) {
    accept("a.txt", 8);
    chunk(id, "YWJjZA==");
    (void)port.next_detail();
    // The end of the session is not a refusal: the part file goes, but the peer gets no message
    // and the user no notice.
    runtime.block_on(receiver.drop(runtime.blocking_pool()));
    EXPECT_FALSE(receiver.current().has_value());
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_TRUE(port.quiet());
}

}  // namespace
