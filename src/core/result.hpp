/*
 * A function returns either a plain value or fail(...), and both convert implicitly to its Result.
 * The primary template keeps value and error in one variant and tells them apart by index; the
 * void specialisation needs only an error and a flag. Callers test ok() before touching either
 * side, since the accessors merely assert it.
 */
#pragma once
// A value or the reason there is none. Failures travel as values, never as exceptions across components.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return {std::forward<E>(error)};
}

// Copies the characters, so the failure does not depend on the caller's buffer; `text` must not be
// null.
inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
public:
    // Building by index keeps the two sides distinct even when T and E are the same type, as in
    // Result<std::string>.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
    Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { assert(!ok()); return std::get<1>(state_); }
    // Moves the error out but leaves the result failed: ok() stays false afterwards.
    E&& take_error() { assert(!ok()); return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
    Result(Failure<F> failure) : error_(E(std::move(failure.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { assert(failed_); return error_; }
    E&& take_error() { assert(failed_); return std::move(error_); }

private:
    // Present on success too, so E must be default-constructible here.
    E error_{};
    bool failed_ = false;
};

}  // namespace corvane
