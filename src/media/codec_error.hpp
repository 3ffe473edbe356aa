#pragma once
#include <string>

namespace corvane::media {

// The codec library's error, shared by the conversions, the encoder, the sender and the decoder.
struct CodecError {
    enum class Kind { OddFrame, EmptyPacket, Codec };
    Kind kind = Kind::Codec;
    std::string detail;  // Codec only: the H.264 library's failure

    static CodecError odd_frame() { return {Kind::OddFrame, {}}; }
    static CodecError empty_packet() { return {Kind::EmptyPacket, {}}; }
    // The H.264 library's failure of a call that returned `native_status`.
    static CodecError openh264(long native_status);
};

std::string format_codec_error(const CodecError& error);

}  // namespace corvane::media
