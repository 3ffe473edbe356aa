#pragma once
#include <memory>
#include <utility>

namespace corvane {

// A move-only callable taking no arguments: holds completion handlers, which cannot be copied.
class UniqueTask {
public:
    UniqueTask() = default;
    template <class F>
    UniqueTask(F f) : impl_(std::make_unique<Impl<F>>(std::move(f))) {}

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F f) : fn(std::move(f)) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

}  // namespace corvane
