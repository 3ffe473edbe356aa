/*
 * Builds the error for a failed H.264 library call and turns codec errors into Portuguese
 * messages.
 */
#include "media/codec_error.hpp"

namespace corvane::media {

CodecError CodecError::openh264(long native_status) {
    return {Kind::Codec, "OpenH264 encountered an error. Native:" + std::to_string(native_status) +
                             ". Decoding State:0. User Message:None"};
}

std::string format_codec_error(const CodecError& error) {
    switch (error.kind) {
        case CodecError::Kind::OddFrame:
            return "o quadro BGRA precisa ter largura e altura pares e bytes BGRA completos";
        case CodecError::Kind::EmptyPacket: return "o pacote H.264 está vazio";
        // Leaves the switch for the general message, the only one that appends the detail; the
        // other kinds carry none.
        case CodecError::Kind::Codec: break;
    }
    return "falha no codec H.264: " + error.detail;
}

}  // namespace corvane::media
