#pragma once
// Sample formats a sound device may report, and the four the audio threads handle.

#include <cstddef>
#include <string_view>

namespace corvane::media {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32" and so on.
std::string_view sample_format_name(SampleFormat format);

// I16, I32, U16 and F32.
bool is_supported_sample_format(SampleFormat format);

std::size_t sample_format_bytes(SampleFormat format);

}  // namespace corvane::media
