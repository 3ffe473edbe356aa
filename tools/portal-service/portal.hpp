#pragma once
// What the local portal answers: the portal's paths over a fixture of companies, managers, groups and
// devices, replies scripted by the tests, and the record of every request. Pure bookkeeping; the
// network lives in main.cpp.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace corvane::portal_service {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;
    Headers headers;
    std::string body;
    bool secure = false;
};

// How a reply goes out.
enum class Delivery {
    Whole,               // head and body at once
    DelayedBody,         // the head, then the body after `delay_ms`
    StallAfterHeaders,   // the head, then nothing until the client gives up
    StallBeforeHeaders,  // nothing at all until the client gives up
    Drop,                // the connection is closed without an answer
};

struct HttpResponse {
    int status = 200;
    Headers headers;
    std::string body;
    Delivery delivery = Delivery::Whole;
    int delay_ms = 0;
    // Held back until the control port says "release".
    bool hold = false;
};

// The agent token the local signalling service hands out on "device:enroll" for a device UUID; the
// portal accepts exactly these (see README.md).
std::string agent_token_for(std::string_view device_id);

class Portal {
public:
    // `fixture`: see README.md (default_fixture() when none is given). `signal_url` answers "/cluster".
    // Throws std::runtime_error naming what is wrong with the fixture.
    Portal(const Json& fixture, std::string signal_url);

    // Records the request and answers it: the next scripted reply for its path, else the portal's own.
    HttpResponse handle(const HttpRequest& request);

    // A control request of the tests (README.md); "release" belongs to the server.
    Json control(const Json& request);

    static Json default_fixture();

private:
    struct Manager {
        std::string email;
        std::string password;
        std::string name;
        std::size_t company = 0;
    };
    struct Company {
        std::string name;
        std::int64_t alerts = 0;
        bool close_required = false;
        std::string close_password;
        Json groups;   // [{"id", "name"}]
        Json devices;  // the portal's device records
    };

    HttpResponse answer(const HttpRequest& request, const std::string& path);
    HttpResponse scripted(const HttpRequest& request, const Json& script);
    HttpResponse login(const HttpRequest& request);
    HttpResponse fleet(const std::string& path, const Manager& manager) const;
    HttpResponse device(const HttpRequest& request, const std::string& path);

    // The signed-in manager named by the request's "corvne_portal" cookie.
    const Manager* session_of(const HttpRequest& request) const;
    // The device UUID of the request's agent token, when it is one of ours.
    std::optional<std::string> device_of(const HttpRequest& request) const;
    const Manager* manager_named(std::string_view email) const;
    Json manager_record(const Manager& manager) const;

    std::vector<Company> companies_;
    std::vector<Manager> managers_;
    std::size_t enrolled_company_ = 0;
    std::string signal_url_;
    std::map<std::string, std::string> sessions_;  // token -> e-mail
    std::set<std::string> unenrolled_;             // device UUIDs
    std::map<std::string, std::deque<Json>> scripts_;  // path -> replies still to give
    std::vector<Json> requests_;
};

}  // namespace corvane::portal_service
