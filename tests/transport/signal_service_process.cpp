/*
 * Wraps the service's control requests in typed calls: each one sends a `cmd` object through
 * `control` and, for queries, unpacks one member of the reply. The waiting calls repeat a query
 * until a condition holds; on timeout they record a test failure and still return the last
 * snapshot, so callers must cope with an incomplete result.
 */
#include "transport/signal_service_process.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace corvane::testing {

SignalServiceProcess::SignalServiceProcess(std::vector<std::string> arguments)
    : process_(CORVANE_SIGNAL_SERVICE, std::move(arguments)) {}

std::string SignalServiceProcess::url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/signal"; }

std::vector<Json> SignalServiceProcess::received(std::size_t since) {
    return control({{"cmd", "received"}, {"since", since}}).at("messages").get<std::vector<Json>>();
}

std::vector<Json> SignalServiceProcess::wait_received(const std::function<bool(const std::vector<Json>&)>& done,
                                                      std::size_t since) {
    std::vector<Json> entries;
    const bool held = eventually([&] {
        // Each attempt fetches the list afresh and replaces the previous one, so `done` must judge
        // the whole list, not just what is new.
        entries = received(since);
        return done(entries);
    });
    EXPECT_TRUE(held) << "the service never recorded what was awaited";
    return entries;
}

std::vector<Json> SignalServiceProcess::texts_from(std::uint64_t client, std::size_t since) {
    std::vector<Json> out;
    // `since` applies to the entries of all clients, before the filter by client.
    for (const auto& entry : received(since)) {
        if (entry.at("client") == client && entry.at("kind") == "text") {
            out.push_back(Json::parse(entry.at("text").get<std::string>()));
        }
    }
    return out;
}

std::vector<Json> SignalServiceProcess::clients() {
    return control({{"cmd", "clients"}}).at("clients").get<std::vector<Json>>();
}

std::uint64_t SignalServiceProcess::wait_clients(std::size_t count) {
    std::vector<Json> list;
    const bool held = eventually([&] {
        list = clients();
        return list.size() >= count;
    });
    EXPECT_TRUE(held) << "fewer than " << count << " clients connected";
    // Newest means the highest id; with no clients at all the result is 0.
    std::uint64_t newest = 0;
    for (const auto& client : list) newest = std::max(newest, client.at("id").get<std::uint64_t>());
    return newest;
}

void SignalServiceProcess::send_to(std::uint64_t client, const Json& message) {
    control({{"cmd", "send"}, {"client", client}, {"message", message}});
}

}  // namespace corvane::testing
