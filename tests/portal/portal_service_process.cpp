/*
 * Drives a child portal process through JSON commands and turns its answers into values a test can
 * compare. Everything about past traffic comes from the one "requests" command, whose result
 * targets() and wait_request() narrow down. Replies have to be scripted before the request they
 * are meant for.
 */
#include "portal_service_process.hpp"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

namespace corvane::testing {

PortalServiceProcess::PortalServiceProcess(std::vector<std::string> arguments)
    : process_(CORVANE_PORTAL_SERVICE, std::move(arguments)) {}

std::string PortalServiceProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void PortalServiceProcess::script(const std::string& path, const Json& replies) {
    process_.control({{"cmd", "script"}, {"path", path}, {"replies", replies}});
}

std::vector<Json> PortalServiceProcess::requests(std::size_t since) {
    return process_.control({{"cmd", "requests"}, {"since", since}}).at("requests").get<std::vector<Json>>();
}

std::vector<std::string> PortalServiceProcess::targets(std::size_t since) {
    std::vector<std::string> out;
    for (const auto& request : requests(since)) out.push_back(request.at("target").get<std::string>());
    return out;
}

void PortalServiceProcess::wait_request(const std::string& path) {
    const bool arrived = eventually([&] {
        // Searches the record from its start, so an earlier request to the same path satisfies the
        // wait at once.
        const auto list = requests();
        return std::any_of(list.begin(), list.end(), [&](const Json& r) { return r.at("path") == path; });
    });
    EXPECT_TRUE(arrived) << "no request to " << path;
}

void PortalServiceProcess::release() { process_.control({{"cmd", "release"}}); }

std::optional<std::string> recorded_header(const Json& request, std::string_view name) {
    const auto lower = [](std::string_view text) {
        std::string out(text);
        // Taking unsigned char matters: std::tolower is undefined for negative values, which a
        // plain char may hold.
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
        return out;
    };
    // Headers are recorded as [name, value] pairs; the first match wins if a name repeats.
    for (const auto& pair : request.at("headers")) {
        if (lower(pair.at(0).get<std::string>()) == lower(name)) return pair.at(1).get<std::string>();
    }
    return std::nullopt;
}

}  // namespace corvane::testing
