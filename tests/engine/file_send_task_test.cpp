// One outgoing file against a fake transfer channel and a hand-moved clock.

#include <fstream>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "engine/file_send_task.hpp"
#include "engine/file_transfer_rules.hpp"
#include "engine_harness.hpp"
#include "fake_transfer_port.hpp"
#include "core/paths.hpp"
#include "support/file_text.hpp"
#include "support/lonely_fifo.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Seeding with the size gives the same bytes for a given size on each run, so a failed comparison
// can be repeated.
std::vector<std::uint8_t> random_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 engine(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
    return bytes;
}

class FileSendTaskTest : public ::testing::Test {
protected:
    std::filesystem::path write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        auto path = dir.path() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned and a task can open the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The fixture keeps the sending end of the answer, so a test plays the other side by sending
    // true or false or by dropping it. A second call replaces both answer and task, so a loop must
    // see done() first.
    void start(const std::filesystem::path& path) {
        auto [tx, rx] = make_oneshot<bool>();
        answer.emplace(std::move(tx));
        task.emplace(runtime, run_file_send_task(inputs_for(path, std::move(rx))));
    }

    FileSendInputs inputs_for(const std::filesystem::path& path, Receiver<bool> answer_end) {
        return FileSendInputs{path, id, std::move(answer_end), state, port, &clock, &runtime.blocking_pool()};
    }

    // The announce, and the waiting text that follows it.
    TransferMessage::Start announced(const std::string& name) {
        // Takes the announce and its status text off the port, so the reads that follow start at
        // the chunks and the progress.
        auto message = port->next_sent();
        auto* start = std::get_if<TransferMessage::Start>(&message.value);
        if (!start) {
            // An ASSERT cannot return from a function with a result. The empty Start lets the
            // caller go on without touching a null pointer.
            ADD_FAILURE() << "not file:start";
            return {};
        }
        EXPECT_EQ(start->id, id);
        EXPECT_EQ(start->name, name);
        EXPECT_EQ(port->next_detail(), "Aguardando aceite · " + name);
        return *start;
    }

    // The clock may be moved only after the task has registered its timer; advanced sooner, the
    // wait would be counted from the later time. Real time limits the polling to ten seconds.
    void wait_until_parked() {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (clock.pending_timers() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(clock.pending_timers(), 1u);
    }

    // A refusal, a dropped sender and the timeout end alike. done() is checked before quiet(), so
    // no running task can still send something after the silence was confirmed.
    void expect_refused() {
        EXPECT_EQ(port->next_notice(), "O outro computador recusou o arquivo ou não respondeu.");
        EXPECT_EQ(port->next_detail(), "Pronto");
        EXPECT_TRUE(task->done());
        EXPECT_TRUE(port->quiet());
    }

    // Members are destroyed in reverse order: the task goes first, and the runtime and clock whose
    // addresses it was given go last. Keep this order when adding members.
    ManualClock clock;
    Runtime runtime{2, 2};
    TempDir dir;
    std::shared_ptr<FakeTransferPort> port = std::make_shared<FakeTransferPort>();
    std::shared_ptr<OutgoingFileState> state = std::make_shared<OutgoingFileState>();
    std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    std::optional<OneshotSender<bool>> answer;
    std::optional<SpawnedTask> task;
};

// A chunk holds 12288 bytes and the count rounds up: 20971520 / 12288 is 1706.67, so 1707 chunks,
// the last with the 8192 bytes left over.
struct SizeCase {
    std::size_t size;
    std::size_t chunks;
    std::vector<std::string> progress;  // empty: one text for each percent from 1 to 100
};

class SendsWhole : public FileSendTaskTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SendsWhole, InChunksWithProgressWhenThePercentageChanges) {
    const SizeCase& c = GetParam();
    const auto bytes = random_bytes(c.size);
    start(write_file("dados.bin", bytes));
    EXPECT_EQ(announced("dados.bin").size, c.size);
    answer->send(true);

    std::vector<std::uint8_t> received;
    for (std::size_t i = 0; i < c.chunks; ++i) {
        auto message = port->next_sent();
        auto* chunk = std::get_if<TransferMessage::Chunk>(&message.value);
        ASSERT_NE(chunk, nullptr) << "chunk " << i;
        EXPECT_EQ(chunk->id, id);
        auto piece = base64_decode(chunk->data);
        ASSERT_TRUE(piece.has_value());
        // For 12289 bytes, chunk 0 has min(12288, 12289) = 12288 and chunk 1 has min(12288, 1) =
        // 1. The chunk count keeps the unsigned subtraction from going below zero.
        EXPECT_EQ(piece->size(), std::min(FILE_CHUNK_BYTES, c.size - i * FILE_CHUNK_BYTES));
        received.insert(received.end(), piece->begin(), piece->end());
    }
    EXPECT_EQ(port->next_sent(), TransferMessage(TransferMessage::End{id}));
    EXPECT_EQ(received, bytes);

    std::vector<std::string> expected = c.progress;
    // One chunk of the 20 MiB file is about 0.06 percent, so no whole percent is skipped. After 17
    // chunks the figure is still 0, for which no text is expected; the 18th brings 1 percent.
    if (expected.empty()) {
        for (int percent = 1; percent <= 100; ++percent) expected.push_back(progress_text(percent, "dados.bin"));
    }
    expected.push_back("Enviado · dados.bin");
    for (const auto& text : expected) EXPECT_EQ(port->next_detail(), text);
    EXPECT_TRUE(task->done());
    EXPECT_TRUE(port->quiet());
    // One wait for room per chunk; neither the announce nor the end adds one.
    EXPECT_EQ(port->room_waits.load(), static_cast<int>(c.chunks));
}

// Exactly one chunk, one byte more, and 20 MiB. 12288 of 12289 bytes is 99.99 percent, shown as 99
// because the percentage rounds down, so 100 appears with the last byte.
INSTANTIATE_TEST_SUITE_P(Sizes, SendsWhole,
                         ::testing::Values(SizeCase{12288, 1, {"100% · dados.bin"}},
                                           SizeCase{12289, 2, {"99% · dados.bin", "100% · dados.bin"}},
                                           SizeCase{20971520, 1707, {}}));

TEST_F(FileSendTaskTest, EmptyFileSendsNoChunkAndNoProgress) {
    start(write_file("vazio.txt", {}));
    EXPECT_EQ(announced("vazio.txt").size, 0u);
    answer->send(true);
    EXPECT_EQ(port->next_sent(), TransferMessage(TransferMessage::End{id}));
    EXPECT_EQ(port->next_detail(), "Enviado · vazio.txt");
    EXPECT_TRUE(task->done());
}

TEST_F(FileSendTaskTest, FilesThatCannotBeSentSendNothing) {
    auto too_large = dir.path() / "grande.bin";
    std::ofstream(too_large).close();
    // Growing the file by its length avoids writing 20 MB, and one byte past the limit is the
    // smallest size to refuse.
    std::filesystem::resize_file(too_large, FILE_SIZE_LIMIT + 1);
    struct Case {
        std::filesystem::path path;
        std::string notice;
    };
    // Nothing waits for a writer that never comes.
    LonelyFifo fifo(dir.path() / "fila");
    // A file that does not exist gets the system's own error text. The FIFO could block a reader
    // and /dev/zero supplies bytes without end, so both must be turned away for not being regular
    // files.
    const Case cases[] = {
        {too_large, "O limite por arquivo é 20 MB nesta versão."},
        {dir.path() / "falta.txt", "Não foi possível ler o arquivo: No such file or directory"},
        {fifo.path(), "Não foi possível ler o arquivo: não é um arquivo comum"},
        {"/dev/zero", "Não foi possível ler o arquivo: não é um arquivo comum"},
    };
    for (const auto& c : cases) {
        start(c.path);
        EXPECT_EQ(port->next_notice(), c.notice) << c.path;
        EXPECT_TRUE(task->done());
        EXPECT_TRUE(port->quiet());
    }
}

TEST_F(FileSendTaskTest, TheAnnouncedNameIsCleaned) {
    // The colon and the question mark are dropped. The byte F3 followed by "r" is not valid UTF-8
    // and becomes U+FFFD, the bytes EF BF BD.
    start(write_file("rel:at\xF3rio?.pdf", {1, 2, 3}));
    announced("relat\xEF\xBF\xBDrio.pdf");
}

TEST_F(FileSendTaskTest, AnnounceNotHandedToTheChannel) {
    // Set before start(), because the task may send as soon as it is spawned.
    port->sends_left = 0;
    start(write_file("a.txt", {1}));
    EXPECT_EQ(port->next_notice(), "O canal de arquivos ainda está conectando.");
    EXPECT_TRUE(task->done());
    EXPECT_TRUE(port->quiet());
}

TEST_F(FileSendTaskTest, RefusalEndsTheTask) {
    start(write_file("a.txt", {1}));
    announced("a.txt");
    answer->send(false);
    expect_refused();
}

TEST_F(FileSendTaskTest, SessionGoneEndsTheWait) {
    start(write_file("a.txt", {1}));
    announced("a.txt");
    // Destroying the sender closes the channel. The clock is not moved, so the end cannot come
    // from the timeout.
    answer.reset();
    expect_refused();
}

TEST_F(FileSendTaskTest, NoAnswerWithinSixtySeconds) {
    start(write_file("a.txt", {1}));
    announced("a.txt");
    wait_until_parked();
    clock.advance(FILE_ACCEPT_TIMEOUT - 1ms);
    EXPECT_FALSE(task->done(50ms));
    EXPECT_TRUE(port->quiet());
    clock.advance(1ms);
    expect_refused();
    EXPECT_FALSE(answer->send(true));
}

TEST_F(FileSendTaskTest, ChunkNotHandedOverInterruptsWithoutEnd) {
    port->sends_left = 2;  // the announce and the first chunk
    start(write_file("a.bin", random_bytes(3 * FILE_CHUNK_BYTES)));
    announced("a.bin");
    answer->send(true);
    EXPECT_TRUE(std::holds_alternative<TransferMessage::Chunk>(port->next_sent().value));
    // One of three equal chunks is 33.3 percent, rounded down. The second chunk then finds no send
    // left.
    EXPECT_EQ(port->next_detail(), "33% · a.bin");
    EXPECT_EQ(port->next_notice(), "A transferência foi interrompida.");
    EXPECT_TRUE(task->done());
    EXPECT_TRUE(port->quiet());
}

// The other side gives up the file it accepted while this message goes out (a chunk's number from 0,
// or the end).
struct GiveUpCase {
    std::string what;
    std::optional<std::size_t> at_chunk;  // none: at "file:end"
    // Includes the chunk during which the other side gives up, since that message still goes out:
    // at_chunk 0 means one chunk sent.
    std::size_t chunks_sent;
    std::vector<std::string> progress;
};

class GivenUp : public FileSendTaskTest, public ::testing::WithParamInterface<GiveUpCase> {};

TEST_P(GivenUp, StopsAndSaysTheFileWasNotSavedInsteadOfSent) {
    const GiveUpCase& c = GetParam();
    std::size_t chunks = 0;
    // The hook puts the give-up between a message and the task's next step. It refers to locals of
    // the test, so the task must be done before the test returns. An empty at_chunk equals no
    // chunk number, so that case waits for the end message.
    port->on_send = [&](const TransferMessage& message) {
        const bool chunk = std::holds_alternative<TransferMessage::Chunk>(message.value);
        const bool end = std::holds_alternative<TransferMessage::End>(message.value);
        if ((chunk && c.at_chunk == chunks) || (end && !c.at_chunk))
            state->give_up([] { ADD_FAILURE() << "reported sent too early"; });
        if (chunk) ++chunks;
    };
    start(write_file("a.bin", random_bytes(3 * FILE_CHUNK_BYTES)));
    announced("a.bin");
    answer->send(true);
    for (std::size_t i = 0; i < c.chunks_sent; ++i)
        EXPECT_TRUE(std::holds_alternative<TransferMessage::Chunk>(port->next_sent().value)) << i;
    if (!c.at_chunk) {
        EXPECT_EQ(port->next_sent(), TransferMessage(TransferMessage::End{id}));
    }
    for (const auto& text : c.progress) EXPECT_EQ(port->next_detail(), text);
    EXPECT_EQ(port->next_notice(), "O outro computador não conseguiu salvar o arquivo.");
    EXPECT_EQ(port->next_detail(), "Pronto");
    EXPECT_TRUE(task->done());
    EXPECT_TRUE(port->quiet());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, GivenUp,
    ::testing::Values(GiveUpCase{"FirstChunk", 0, 1, {"33% · a.bin"}},
                      GiveUpCase{"SecondChunk", 1, 2, {"33% · a.bin", "66% · a.bin"}},
                      GiveUpCase{"End", std::nullopt, 3, {"33% · a.bin", "66% · a.bin", "100% · a.bin"}}),
    [](const auto& info) { return info.param.what; });

TEST_F(FileSendTaskTest, GivenUpAfterItWasReportedSentIsTheSessionsToReport) {
    start(write_file("a.txt", {1}));
    announced("a.txt");
    answer->send(true);
    (void)port->next_sent();
    EXPECT_EQ(port->next_sent(), TransferMessage(TransferMessage::End{id}));
    EXPECT_EQ(port->next_detail(), "100% · a.txt");
    EXPECT_EQ(port->next_detail(), "Enviado · a.txt");
    // After the file was reported sent, the callback passed to give_up() makes the report, at once
    // and a single time; the finished task adds nothing.
    ASSERT_TRUE(task->done());
    int reports = 0;
    state->give_up([&] { ++reports; });
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(port->quiet());
}

TEST_F(FileSendTaskTest, AnExceptionEndsTheTransferWithANoticeAndALogLine) {
    port->on_send = [](const TransferMessage& message) {
        if (std::holds_alternative<TransferMessage::Chunk>(message.value)) throw std::runtime_error("canal quebrado");
    };
    auto [tx, rx] = make_oneshot<bool>();
    spawn_file_send_task(runtime.executor(), inputs_for(write_file("a.bin", random_bytes(100)), std::move(rx)));
    announced("a.bin");
    tx.send(true);
    EXPECT_EQ(port->next_notice(), "A transferência foi interrompida.");
    EXPECT_EQ(port->next_detail(), "Pronto");
    std::string log;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // The log line may come later than the notice, so the file is read again until the text
    // appears or ten seconds of real time pass.
    while (log.find("canal quebrado") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(10ms);
        log = file_text(app_data_folder() / "corvane.log");
    }
    EXPECT_NE(log.find("canal quebrado"), std::string::npos) << log;
    EXPECT_TRUE(port->quiet());
}

TEST(FileTransferRules, PartFileBesideTheDestination) {
    EXPECT_EQ(part_file_path("/home/ana/Downloads/report.pdf"), "/home/ana/Downloads/report.pdf.corvane-part");
    EXPECT_EQ(part_file_path("/tmp/README"), "/tmp/README.corvane-part");
    EXPECT_EQ(announced_file_name("/tmp/pasta/"), "arquivo");
    // A total of zero must not lead to a division: 0 of 0 gives 0, and 5 of 0 is held at 100.
    EXPECT_EQ(transfer_percent(0, 0), 0u);
    EXPECT_EQ(transfer_percent(12288, 12289), 99u);
    EXPECT_EQ(transfer_percent(5, 0), 100u);
}

}  // namespace
