#pragma once
// An injector that records what the input agent asks of the system and fails on request.

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/input_injector.hpp"

namespace corvane::testing {

struct MovedTo {
    PointerPosition position;
};
struct Pressed {
    MouseButton button;
    bool down;
};
struct Turned {
    WheelAxis axis;
    std::int32_t amount;
};
struct Typed {
    KeyScanCode key;
    bool down;
};
using InjectorCall = std::variant<MovedTo, Pressed, Turned, Typed>;

// Shared between a test and the injector it handed to an agent.
struct InjectorScript {
    std::mutex mutex;
    DesktopLayout layout{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    std::vector<InjectorCall> calls;  // the calls that succeeded
    // The next call matching one of these fails with its text; each is used once.
    std::vector<std::pair<InjectorCall, std::string>> failures;
    std::promise<void> destroyed;

    std::vector<InjectorCall> take_calls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

inline bool same_call(const InjectorCall& a, const InjectorCall& b) {
    if (a.index() != b.index()) return false;
    if (auto* p = std::get_if<Pressed>(&a)) {
        auto& q = std::get<Pressed>(b);
        return p->button == q.button && p->down == q.down;
    }
    if (auto* t = std::get_if<Turned>(&a)) {
        auto& u = std::get<Turned>(b);
        return t->axis == u.axis && t->amount == u.amount;
    }
    if (auto* k = std::get_if<Typed>(&a)) {
        auto& l = std::get<Typed>(b);
        return k->key == l.key && k->down == l.down;
    }
    return true;  // any move
}

class FakeInjector final : public InputInjector {
public:
    explicit FakeInjector(std::shared_ptr<InjectorScript> script) : script_(std::move(script)) {}
    // A script may serve several agents in turn; the first injector's end is the one reported.
    ~FakeInjector() override {
        try {
            script_->destroyed.set_value();
        } catch (const std::future_error&) {
        }
    }

    Result<DesktopLayout, InputError> desktop_layout() override {
        std::lock_guard lock(script_->mutex);
        return script_->layout;
    }
    Result<void, InputError> move_pointer(PointerPosition position) override { return record(MovedTo{position}); }
    Result<void, InputError> press_button(MouseButton button, bool down) override {
        return record(Pressed{button, down});
    }
    Result<void, InputError> turn_wheel(WheelAxis axis, std::int32_t amount) override {
        return record(Turned{axis, amount});
    }
    Result<void, InputError> press_key(KeyScanCode key, bool down) override { return record(Typed{key, down}); }

private:
    Result<void, InputError> record(InjectorCall call) {
        std::lock_guard lock(script_->mutex);
        auto& failures = script_->failures;
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if (same_call(it->first, call)) {
                InputError error = InputError::rejected(it->second);
                failures.erase(it);
                return fail(std::move(error));
            }
        }
        script_->calls.push_back(std::move(call));
        return {};
    }

    std::shared_ptr<InjectorScript> script_;
};

}  // namespace corvane::testing
