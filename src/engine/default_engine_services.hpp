#pragma once
#include "core/runtime.hpp"
#include "engine/engine_services.hpp"
#include "webrtc/rtc_peer.hpp"

namespace corvane {

// The real services on `runtime`: its clock and blocking pool, the signalling connection to the
// configured endpoint, the settings routines and the real session task, whose peer connections take
// `peer_options`. `runtime` must outlive them.
EngineServices default_engine_services(Runtime& runtime, RtcPeerOptions peer_options = {});

}  // namespace corvane
