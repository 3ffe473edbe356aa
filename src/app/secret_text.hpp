#pragma once
// A typed password: a std::string whose every copy is overwritten before its memory goes back, when
// it is destroyed, moved from or assigned over. The text fields grow it without leaving copies
// behind (kit::text_field with masked rules).

#include <string>
#include <utility>

#include "app/kit/text_field.hpp"

namespace corvane::app {

class SecretText : public std::string {
public:
    using std::string::string;
    SecretText() = default;
    SecretText(std::string text) : std::string(std::move(text)) {}  // NOLINT: as a std::string
    SecretText(const SecretText&) = default;
    // A short text lives inside the object: a move copies it, so the source is wiped after.
    SecretText(SecretText&& other) noexcept : std::string(other) { kit::wipe(other); }
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            kit::wipe(*this);
            std::string::operator=(other);
        }
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            kit::wipe(*this);
            std::string::operator=(other);
            kit::wipe(other);
        }
        return *this;
    }
    ~SecretText() { kit::wipe(*this); }
};

}  // namespace corvane::app
