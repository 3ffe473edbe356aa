#include "core/thread_name.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "core/utf8.hpp"

namespace corvane {

namespace {
thread_local std::string full_name;
constexpr std::size_t os_name_limit = 15;  // bytes, without the terminating zero
}  // namespace

std::string os_thread_name(std::string_view name) {
    return std::string(name.substr(0, utf8_prefix_length(name, os_name_limit)));
}

void set_current_thread_name(std::string_view name) {
    full_name.assign(name);
    pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

const std::string& current_thread_name() { return full_name; }

Result<void, std::string> start_detached_thread(std::string name, UniqueTask body) {
    try {
        const std::string os_name = os_thread_name(name);
        std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
            set_current_thread_name(name);
            body();
        });
        // Named before this returns, so whoever waits for the thread to be gone never sees a started
        // thread that has not named itself yet as one that has already ended.
        pthread_setname_np(thread.native_handle(), os_name.c_str());
        thread.detach();
    } catch (const std::system_error& error) {
        return fail(error.code().message());
    }
    return {};
}

}  // namespace corvane
