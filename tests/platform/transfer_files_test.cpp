// The file operations of file transfers, on real files of a private folder.

#include <fstream>
#include <numeric>

#include <gtest/gtest.h>

#include "platform/transfer_files.hpp"
#include "support/temp_dir.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {

constexpr std::uint64_t limit = 3 * 4096 + 5;

std::filesystem::path file_of(const TempDir& dir, const std::string& name, std::size_t size) {
    std::vector<char> bytes(size);
    std::iota(bytes.begin(), bytes.end(), 0);
    auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return path;
}

TEST(TransferFiles, ReadsWholeFilesUpToTheLimit) {
    TempDir dir;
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
    // A regular file is judged by its size; an endless device by the one byte read past the limit.
    for (const std::filesystem::path& path : {file_of(dir, "grande", limit + 1), std::filesystem::path("/dev/zero")}) {
        auto read = read_file_within(path, limit);
        ASSERT_TRUE(read.ok()) << path;
        EXPECT_TRUE(read->too_large) << path;
        EXPECT_EQ(read->content.size(), 0u);
    }
}

TEST(TransferFiles, ReadFailuresAreTheSystemsTexts) {
    TempDir dir;
    auto missing = read_file_within(dir.path() / "falta", limit);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto folder = read_file_within(dir.path(), limit);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Is a directory");
}

TEST(TransferFiles, WhatLiesAfterTheReleasedFrontStaysIntact) {
    TempDir dir;
    auto read = read_file_within(file_of(dir, "f", limit), limit);
    ASSERT_TRUE(read.ok());
    FileBytes content = std::move(read->content);
    for (std::size_t offset : {std::size_t{100}, std::size_t{4096 + 7}, std::size_t{3 * 4096}, std::size_t{limit}}) {
        content.release_before(offset);
        for (std::size_t i = offset; i < content.size(); ++i)
            ASSERT_EQ(content.bytes()[i], static_cast<std::uint8_t>(i)) << "after " << offset;
    }
}

TEST(TransferFiles, OutputFileStartsEmptyAndKeepsEveryAppend) {
    TempDir dir;
    const auto path = file_of(dir, "saida", 50);
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    const std::uint8_t first[] = {'a', 'b'};
    const std::uint8_t second[] = {'c'};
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

}  // namespace
