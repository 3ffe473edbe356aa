#pragma once
// How an offered file is announced and where "Salvar em Downloads" puts it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::app {

// "{:.1} MB" from 1 MiB on, else "{} KB" rounded up to whole KiB (0 bytes: "0 KB").
std::string file_size_text(std::uint64_t bytes);

// `folder`/`name` when nothing is there; else "{stem} ({n}).{ext}" (or "{stem} ({n})") for the first
// free n of 2..999; else "{stem}-{random uuid}". Stem and extension split as std::filesystem does
// (".bashrc" is all stem); an empty stem reads "arquivo". Only existence is checked.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace corvane::app
