#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"
#include "webrtc/private_network.hpp"

// GLib allocates a block in its library constructor and keeps it in a way LeakSanitizer cannot see.
// OpenSSL keeps an error queue and random generators per thread for GStreamer's DTLS threads and
// frees them when a thread ends; pooled threads still waiting at exit (seen on a busy machine) leave
// them behind. GLib is built without frame pointers, so only full unwinding shows where an allocation
// came from.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libcrypto.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
    corvane::testing::enter_private_network();
    corvane::testing::TempDir app_data;  // the log file goes here, not into the user's folder
    setenv("APPDATA", app_data.path().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
