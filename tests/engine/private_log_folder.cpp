// Engine tasks write log lines: keep them in a folder of this test run, never the user's own.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

class PrivateLogFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<corvane::testing::TempDir>();
        ::setenv("APPDATA", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<corvane::testing::TempDir> folder_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new PrivateLogFolder);

}  // namespace
