/*
 * Gives each test throwaway settings and key folders, and helpers that read and write
 * settings.json as raw bytes, past the settings code. ScopedEnv swaps one environment variable and
 * puts the old state back on destruction; SettingsTest holds two of them next to the temporary
 * folder. The environment belongs to the whole process, so tests on this fixture can't run at the
 * same time in one process.
 */
#pragma once
// Points the settings folder (APPDATA) and the key folder (XDG_DATA_HOME) of the process at a
// fresh temporary folder for the life of one test.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::filesystem::path& value) : name_(name) {
        // Copied before the change, since setenv may invalidate the pointer from getenv.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Unsets `name` for the life of the object.
    ScopedEnv(const char* name, std::nullopt_t) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

class SettingsTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temp_.path() / "appdata" / "Corvane"; }
    std::filesystem::path file() const { return folder() / "settings.json"; }
    std::filesystem::path key_file() const { return temp_.path() / "data" / "Corvane-keys" / "portal-tokens.key"; }

    void write_file(const std::string& bytes) const {
        std::filesystem::create_directories(folder());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string read_file() const { return read_file(file()); }
    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Must stay ahead of the two variables, whose values are built from its path.
    TempDir temp_;
    ScopedEnv appdata_{"APPDATA", temp_.path() / "appdata"};
    ScopedEnv data_home_{"XDG_DATA_HOME", temp_.path() / "data"};
};

}  // namespace corvane::testing
