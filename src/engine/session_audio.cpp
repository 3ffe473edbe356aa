// The session's audio start. Until the audio threads exist, a session permitted to use audio runs
// without it: the start is made once and leaves no audio handle, so every audio path sees none.

#include "engine/session_shared.hpp"

namespace corvane {

Task<void> start_session_audio(SessionShared& shared, bool /*system_sound*/) {
    shared.audio_started = true;
    co_return;
}

}  // namespace corvane
