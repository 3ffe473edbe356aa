// The file operations of file transfers, on real files of a private folder.

#include <fstream>
#include <numeric>
#include <optional>

#include <gtest/gtest.h>

#include "platform/transfer_files.hpp"
#include "support/lonely_fifo.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Checks reading a file whole up to a limit, releasing the front of what was read, and creating
// output files, all against real files in a fresh temporary folder per test. Input files come from
// a helper that writes a counting byte pattern, so a shifted, missing or overwritten byte shows at
// its index. The limit is 12293 bytes, three blocks of 4096 and 5 more, so the largest readable
// file ends in a partial block.
constexpr std::uint64_t limit = 3 * 4096 + 5;

// Byte i of the file holds i modulo 256, which is why the tests compare with
// `static_cast<std::uint8_t>(i)`. The unnamed stream is destroyed at the end of its statement, so
// the bytes are written out before the path is returned.
std::filesystem::path file_of(const TempDir& dir, const std::string& name, std::size_t size) {
    std::vector<char> bytes(size);
    std::iota(bytes.begin(), bytes.end(), 0);
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
}

TEST(TransferFiles, ReadsWholeFilesUpToTheLimit) {
    TempDir dir;
    // The limit is inclusive: 12293 bytes must still be read whole. Size 0 must give an empty
    // result and not an error.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{limit}}) {
        auto read = read_file_within(file_of(dir, "f" + std::to_string(size), size), limit);
        ASSERT_TRUE(read.ok());
        EXPECT_FALSE(read->too_large);
        ASSERT_EQ(read->content.size(), size);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(read->content.bytes()[i], static_cast<std::uint8_t>(i));
    }
}

TEST(TransferFiles, KeepsNothingOfWhatIsAboveTheLimit) {
    TempDir dir;
    // One byte above the limit is reported through `too_large` in a successful result, not as an
    // error.
    auto read = read_file_within(file_of(dir, "grande", limit + 1), limit);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->too_large);
    EXPECT_EQ(read->content.size(), 0u);
}

TEST(TransferFiles, OnlyRegularFilesAreReadAndNothingElseIsWaitedFor) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang on it.
    LonelyFifo fifo(dir.path() / "fila");
    std::filesystem::create_symlink(fifo.path(), dir.path() / "link para a fila");
    std::filesystem::create_symlink(file_of(dir, "pequeno", 3), dir.path() / "link para o pequeno");
    // Links are judged by their target: the one to the FIFO is refused, the one to the 3-byte file
    // is read. /dev/zero never ends and /dev/null would pass for an empty file, so both must be
    // refused by type.
    const struct {
        std::filesystem::path path;
        std::string error;  // empty: read whole
    } cases[] = {
        {dir.path() / "falta", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {fifo.path(), "não é um arquivo comum"},
        {dir.path() / "link para a fila", "não é um arquivo comum"},
        {"/dev/zero", "não é um arquivo comum"},
        {"/dev/null", "não é um arquivo comum"},
        {dir.path() / "link para o pequeno", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Empty until the lambda has stored a result; the assertion on the next line leaves the
        // test before an empty one could be read.
        std::optional<Result<FileRead, std::string>> read;
        ASSERT_TRUE(fifo.returns_within([&] { read.emplace(read_file_within(c.path, limit)); }));
        if (c.error.empty()) {
            ASSERT_TRUE(read->ok());
            EXPECT_EQ(read->value().content.size(), 3u);
        } else {
            ASSERT_FALSE(read->ok());
            EXPECT_EQ(read->error(), c.error);
        }
    }
}

TEST(TransferFiles, WhatLiesAfterTheReleasedFrontStaysIntact) {
    TempDir dir;
    auto read = read_file_within(file_of(dir, "f", limit), limit);
    ASSERT_TRUE(read.ok());
    FileBytes content = std::move(read->content);
    // The offsets rise through the inside of the first block, 4103 in the second, 12288 exactly on
    // a boundary, and the end, where nothing is left to compare. Bytes before the offset are not
    // read again after the release.
    for (std::size_t offset : {std::size_t{100}, std::size_t{4096 + 7}, std::size_t{3 * 4096}, std::size_t{limit}}) {
        content.release_before(offset);
        for (std::size_t i = offset; i < content.size(); ++i)
            ASSERT_EQ(content.bytes()[i], static_cast<std::uint8_t>(i)) << "after " << offset;
    }
}

TEST(TransferFiles, OutputFileStartsEmptyAndKeepsEveryAppend) {
    TempDir dir;
    // The file begins with 50 bytes, so the size of 0 after `create` shows that old content was
    // dropped.
    const auto path = file_of(dir, "saida", 50);
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    const std::uint8_t first[] = {'a', 'b'};
    const std::uint8_t second[] = {'c'};
    // These calls return a value only on failure, so an empty result means success.
    EXPECT_FALSE((*file)->append(first).has_value());
    EXPECT_FALSE((*file)->append(second).has_value());
    EXPECT_FALSE((*file)->sync_and_close().has_value());
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abc");
    EXPECT_TRUE((*file)->append(first).has_value());  // closed
    auto nowhere = OutputFile::create(dir.path() / "falta" / "saida");
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error(), "No such file or directory");
}

TEST(TransferFiles, OutputFileNeverWritesThroughALink) {
    TempDir dir;
    // Its 50 bytes are the evidence: a write that followed the link would change the size.
    const auto victim = file_of(dir, "alheio", 50);
    const auto existing = dir.path() / "parte";
    const auto dangling = dir.path() / "parte solta";
    std::filesystem::create_symlink(victim, existing);
    std::filesystem::create_symlink(dir.path() / "criado por engano", dangling);
    const std::uint8_t bytes[] = {'n', 'o', 'v', 'o'};
    // In both cases the link itself must give way to a regular file of 4 bytes, whether or not its
    // target exists.
    for (const auto& path : {existing, dangling}) {
        SCOPED_TRACE(path);
        auto file = OutputFile::create(path);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_FALSE((*file)->append(bytes).has_value());
        EXPECT_FALSE((*file)->sync_and_close().has_value());
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::file_size(path), 4u);
    }
    EXPECT_EQ(std::filesystem::file_size(victim), 50u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "criado por engano"));
}

}  // namespace
