// Files sent between two engine drivers in a running session (the host's screen flowing beside them),
// through the local signalling service, inside the test's private network namespace.

#include "session_fixture.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <random>

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t limit = 20971520;
const std::string too_large = "O limite por arquivo é 20 MB nesta versão.";
const std::string refused = "O outro computador recusou o arquivo ou não respondeu.";
const std::string connecting = "O canal de arquivos ainda está conectando.";

std::string sha256(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::filesystem::path random_file(const std::filesystem::path& folder, const std::string& name, std::uint64_t size) {
    std::vector<char> bytes(size);
    std::mt19937_64 engine(size);
    for (auto& b : bytes) b = static_cast<char>(engine());
    auto path = folder / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::function<bool(const Json&)> text_is(const std::string& text) {
    return [text](const Json& event) { return event.value("text", "") == text; };
}

bool part_files_in(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".corvane-part") return true;
    return false;
}

class FileTransferEndToEnd : public SessionEndToEnd {
protected:
    void SetUp() override {
        SessionEndToEnd::SetUp();
        if (IsSkipped()) return;
        start_session(Json{{"files", true}});
        std::filesystem::create_directories(outgoing);
        std::filesystem::create_directories(host_downloads);
        std::filesystem::create_directories(guest_downloads);
    }

    void TearDown() override {
        if (slowed) run_nft("delete table inet corvane_slow");
        SessionEndToEnd::TearDown();
    }

    // `from` announces `file`.
    void offer(DriverProcess& from, const std::filesystem::path& file) {
        const std::string waiting = "Aguardando aceite · " + file.filename().string();
        // The session is up once the guest shows its first picture; the transfer channel may open later,
        // and there is no event for it, so the send is tried again until the channel takes it.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < give_up) {
            from.send({{"command", "sendFile"}, {"path", file.string()}});
            Json line = from.wait_for("Session", [&](const Json& l) {
                const Json& event = l["session"];
                return (event.value("kind", "") == "DetailText" && event.value("text", "") == waiting) ||
                       (event.value("kind", "") == "Notice" && event.value("text", "") == connecting);
            });
            if (line["session"].value("kind", "") != "Notice") return;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the transfer channel never opened";
    }

    // `from` sends `file`, `to` accepts it into `folder` and saves it whole under its own name.
    void transfer(DriverProcess& from, DriverProcess& to, const std::filesystem::path& file,
                  const std::filesystem::path& folder) {
        const std::string name = file.filename().string();
        offer(from, file);
        Json offered = session_line(to, "FileOffered");
        EXPECT_EQ(offered.value("name", ""), name);
        EXPECT_EQ(offered.value("size", 0ull), std::filesystem::file_size(file));
        const auto destination = folder / name;
        to.send({{"command", "decideFile"}, {"id", offered["id"]}, {"path", destination.string()}});
        session_line(to, "Notice", text_is("Arquivo recebido e salvo em " + destination.string()), 60s);
        session_line(from, "DetailText", text_is("Enviado · " + name), 60s);
        EXPECT_EQ(sha256(destination), sha256(file)) << name;
        EXPECT_FALSE(part_files_in(folder));
    }

    std::filesystem::path outgoing = files.path() / "saida";
    std::filesystem::path host_downloads = files.path() / "host";
    std::filesystem::path guest_downloads = files.path() / "guest";
    bool slowed = false;
};

TEST_F(FileTransferEndToEnd, FilesArriveWholeUpToTheLimit) {
    guest->send({{"command", "sendFile"}, {"path", random_file(outgoing, "grande.bin", limit + 1).string()}});
    session_line(*guest, "Notice", text_is(too_large));

    // Nothing of the refused file went out: the first offer the host sees is the next one.
    transfer(*guest, *host, random_file(outgoing, "vazio.bin", 0), host_downloads);
    transfer(*guest, *host, random_file(outgoing, "dois pedaços.bin", 12289), host_downloads);
    transfer(*guest, *host, random_file(outgoing, "limite.bin", limit), host_downloads);
    transfer(*host, *guest, outgoing / "dois pedaços.bin", guest_downloads);
    for (const auto& line : host->history()) {
        if (line.value("event", "") == "Session" && line["session"].value("kind", "") == "FileOffered") {
            EXPECT_NE(line["session"].value("name", ""), "grande.bin");
        }
    }
}

TEST_F(FileTransferEndToEnd, RefusalAndASecondOfferWhileOneWaits) {
    const auto first = random_file(outgoing, "primeiro.txt", 100);
    offer(*guest, first);
    Json offered = session_line(*host, "FileOffered");
    host->send({{"command", "decideFile"}, {"id", offered["id"]}});
    session_line(*guest, "Notice", text_is(refused));
    session_line(*guest, "DetailText", text_is("Pronto"));

    const auto second = random_file(outgoing, "segundo.txt", 200);
    offer(*guest, second);
    offered = session_line(*host, "FileOffered");
    EXPECT_EQ(offered.value("name", ""), "segundo.txt");
    // The host already has an offer: the third is refused at once, long before the 60 s.
    offer(*guest, random_file(outgoing, "terceiro.txt", 300));
    session_line(*guest, "Notice", text_is(refused));
    session_line(*guest, "DetailText", text_is("Pronto"));

    const auto destination = host_downloads / "segundo.txt";
    host->send({{"command", "decideFile"}, {"id", offered["id"]}, {"path", destination.string()}});
    session_line(*host, "Notice", text_is("Arquivo recebido e salvo em " + destination.string()));
    EXPECT_EQ(sha256(destination), sha256(second));
    EXPECT_FALSE(std::filesystem::exists(host_downloads / "primeiro.txt"));
    EXPECT_FALSE(std::filesystem::exists(host_downloads / "terceiro.txt"));
}

TEST_F(FileTransferEndToEnd, AFileTheReceiverCouldNotWriteIsNotReportedAsSent) {
    // The host saves into a file system of 1 MiB, which fills up early in a file of 20 MiB.
    const SmallTmpfs full(files.path() / "cheia", 1 << 20);
    if (!full.problem().empty()) GTEST_SKIP() << full.problem();
    const auto file = random_file(outgoing, "grande.bin", limit);
    offer(*guest, file);
    Json offered = session_line(*host, "FileOffered");
    const auto destination = full.folder() / "grande.bin";
    host->send({{"command", "decideFile"}, {"id", offered["id"]}, {"path", destination.string()}});
    session_line(*host, "Notice", text_is("Não foi possível gravar o arquivo: No space left on device"), 60s);
    EXPECT_FALSE(part_files_in(full.folder()));
    EXPECT_FALSE(std::filesystem::exists(destination));

    Json failure = session_line(*guest, "Notice", text_is("O outro computador não conseguiu salvar o arquivo."), 60s);
    ASSERT_TRUE(failure.is_object()) << "the sender was not told";
    EXPECT_EQ(failure.value("level", ""), "Error");
    session_line(*guest, "DetailText", text_is("Pronto"));
    // Whether or not the last chunk had gone out before the refusal came back, the sender's last word on
    // the file is not "Enviado".
    std::string last_detail;
    for (const auto& line : guest->history()) {
        if (line.value("event", "") == "Session" && line["session"].value("kind", "") == "DetailText")
            last_detail = line["session"].value("text", "");
    }
    EXPECT_EQ(last_detail, "Pronto");
}

TEST_F(FileTransferEndToEnd, EndingTheSessionMidTransferRemovesThePartFile) {
    if (!nft_available()) GTEST_SKIP() << "nft is not available";
    // A slow path (UDP above 2 MB/s dropped) keeps the transfer running long enough to end it midway.
    ASSERT_TRUE(run_nft("add table inet corvane_slow"));
    slowed = true;
    ASSERT_TRUE(run_nft("add chain inet corvane_slow out '{ type filter hook output priority 0; }'"));
    ASSERT_TRUE(run_nft("add rule inet corvane_slow out meta l4proto udp limit rate over 2 mbytes/second drop"));

    const auto file = random_file(outgoing, "limite.bin", limit);
    offer(*guest, file);
    Json offered = session_line(*host, "FileOffered");
    const auto destination = host_downloads / "limite.bin";
    host->send({{"command", "decideFile"}, {"id", offered["id"]}, {"path", destination.string()}});
    session_line(*host, "DetailText", text_is("1% · limite.bin"), 30s);
    EXPECT_TRUE(std::filesystem::exists(host_downloads / "limite.bin.corvane-part"));

    host->send({{"command", "endSession"}});
    host->wait_for("SessionEnded");
    EXPECT_FALSE(part_files_in(host_downloads));
    EXPECT_FALSE(std::filesystem::exists(destination));
    // The sender, waiting for room on a channel that is gone, gives up instead of hanging.
    session_line(*guest, "Notice", text_is("A transferência foi interrompida."), 30s);
}

}  // namespace
