/*
 * Turns an RtcError into the Portuguese text shown for it, by visiting its variant with one
 * overload per alternative.
 */
#include "webrtc/rtc_error.hpp"

namespace corvane {

namespace {

// std::visit needs an overload for every alternative, so a new one in RtcError does not compile
// until it has its text here.
struct Formatter {
    std::string operator()(const RtcError::InvalidSignal& e) const {
        return "a descrição SDP ou candidato ICE é inválido: " + e.error.message;
    }
    std::string operator()(const RtcError::Webrtc& e) const { return "erro WebRTC: " + e.message; }
    std::string operator()(const RtcError::RuntimeUnavailable&) const { return "runtime WebRTC não está disponível"; }
    std::string operator()(const RtcError::ChannelNotOpen& e) const { return "canal " + e.label + " não está aberto"; }
    std::string operator()(const RtcError::H264NotNegotiated&) const {
        return "o codec de vídeo H.264 não foi negociado com o outro computador";
    }
};

}  // namespace

std::string format_rtc_error(const RtcError& error) { return std::visit(Formatter{}, error.value); }

}  // namespace corvane
