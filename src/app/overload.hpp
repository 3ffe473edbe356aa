#pragma once
// Visits a variant with one lambda per alternative.

namespace corvane::app {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace corvane::app
