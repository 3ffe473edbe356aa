// The start-up load of the WebRTC stack, in a process of its own: nothing else here has touched
// GStreamer, so what is loaded afterwards is the load's doing.

#include <gtest/gtest.h>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>

#include "webrtc/rtc_peer.hpp"

// GLib keeps its first quark table, made while the library starts, only until a process has more than
// 2048 quarks, which loading every plugin a session uses makes: a leak by design, not the load's. The
// full stack of each allocation is kept, so that the leak checker sees where it was made.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }

namespace corvane::testing {
namespace {

bool plugin_loaded(const char* name) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
    if (plugin == nullptr) return false;
    const bool loaded = gst_plugin_is_loaded(plugin) != FALSE;
    gst_object_unref(plugin);
    return loaded;
}

// A session's first connect would otherwise load these (and make the DTLS certificate) on its own
// path, hundreds of milliseconds on each side.
TEST(RtcStackPreload, LoadsWhatASessionUsesBeforeAnyConnect) {
    preload_rtc_stack().wait();
    ASSERT_TRUE(gst_is_initialized());
    for (const char* plugin : {"webrtc", "nice", "dtls", "srtp", "rtpmanager", "sctp"})
        EXPECT_TRUE(plugin_loaded(plugin)) << plugin;
}

}  // namespace
}  // namespace corvane::testing
