/*
 * Plays the manager portal from memory, answering HTTP requests out of a JSON fixture or with
 * replies queued beforehand. handle logs a request, then uses the next reply queued for its path,
 * or else lets answer route it to login, fleet or device. Managers are known by a session cookie
 * holding the token from login, devices by a bearer token built from their id. Companies and
 * managers stay fixed after construction; the log, queued replies, sessions and unenrolled devices
 * change. Nothing here locks, so calls must not overlap.
 */
#include "portal.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/uuid.hpp"

namespace corvane::portal_service {

namespace {

constexpr std::string_view agent_token_prefix = "agt-";
// The equals sign belongs to the prefix, so the token starts right after it.
constexpr std::string_view session_cookie = "corvne_portal=";

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Compares without regard to ASCII case, for header names and for managers' e-mail addresses. The
// cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes outside ASCII can be.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first header of that name wins when it is repeated.
std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

HttpResponse json_reply(int status, const Json& body) {
    HttpResponse out;
    out.status = status;
    out.headers.emplace_back("Content-Type", "application/json");
    out.body = dump(body);
    return out;
}

HttpResponse error_reply(int status, std::string_view text) { return json_reply(status, {{"error", text}}); }

HttpResponse no_content() {
    HttpResponse out;
    out.status = 204;
    return out;
}

// The string members of a JSON request body; none when the body is not such an object.
std::optional<std::map<std::string, std::string>> string_members(const std::string& body) {
    const Json parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : parsed.items()) {
        // Members of other types are left out, so a password sent as a number counts as missing
        // and the caller answers 400.
        if (value.is_string()) out[name] = value.get<std::string>();
    }
    return out;
}

std::string gzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib");
    }
    // deflateBound gives the worst-case size for this stream, so a single deflate call with
    // Z_FINISH can complete; the string is cut to the real length afterwards.
    std::string out(deflateBound(&stream, data.size()), '\0');
    // zlib's input pointer is not const by default, but deflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Reads a string from the fixture. A required one that is missing or of another type throws,
// naming the member; an optional one becomes an empty string in both cases. find gives end() on a
// value that is not an object, so such an entry is reported the same way.
std::string text_of(const Json& object, const char* name, bool required = true) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        if (!required) return {};
        throw std::runtime_error(std::string("fixture: \"") + name + "\" missing or not a string in " + dump(object));
    }
    return it->get<std::string>();
}

}  // namespace

// Builds the token that device_of accepts: the prefix followed by the device id in its usual text
// form.
std::string agent_token_for(std::string_view device_id) {
    return std::string(agent_token_prefix) + std::string(device_id);
}

// The data served when no fixture file is given. The second company leaves out "alerts",
// "closeRequired" and "closePassword", which shows the defaults of the constructor at work, and
// the third device belongs to no group.
Json Portal::default_fixture() {
    return Json::parse(R"({
  "companies": [
    {
      "name": "Empresa Exemplo",
      "alerts": 1,
      "closeRequired": false,
      "closePassword": "fechar123",
      "managers": [{"email": "gestor@exemplo.com.br", "password": "senha123", "name": "Gestora Exemplo"}],
      "groups": [{"id": "g-financeiro", "name": "Financeiro"}, {"id": "g-suporte", "name": "Suporte"}],
      "devices": [
        {"device_id": "5b0c6c3e-4f1d-4a7e-9d8c-1f2e3d4c5b6a", "name": "Caixa 01", "code": "123456789",
         "online": 1, "group_id": "g-financeiro", "os": "Windows 11 Pro", "last_seen": 1767225600},
        {"device_id": "8e7d6c5b-4a39-4281-b0c9-d8e7f6a5b4c3", "name": "Recepção", "code": "987654321",
         "online": 0, "group_id": "g-suporte", "os": "Windows 10 Pro", "last_seen": 1767139200},
        {"device_id": "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "name": "Notebook da diretoria", "code": null,
         "online": 0, "os": null, "last_seen": null}
      ]
    },
    {
      "name": "Outra Empresa",
      "managers": [{"email": "gestor@outra.com.br", "password": "outra123", "name": "Gestor de Outra"}],
      "groups": [],
      "devices": []
    }
  ],
  "enrolledCompany": "Empresa Exemplo"
})");
}

Portal::Portal(const Json& fixture, std::string signal_url) : signal_url_(std::move(signal_url)) {
    const auto companies = fixture.find("companies");
    if (companies == fixture.end() || !companies->is_array() || companies->empty()) {
        throw std::runtime_error("fixture: \"companies\" must be a non-empty array");
    }
    const std::string enrolled = fixture.is_object() ? text_of(fixture, "enrolledCompany", false) : std::string();
    for (const auto& entry : *companies) {
        Company company;
        company.name = text_of(entry, "name");
        // An absent member takes the default given here, while one of an incompatible type makes
        // value() throw, so such a fixture stops the service at start.
        company.alerts = entry.value("alerts", std::int64_t{0});
        company.close_required = entry.value("closeRequired", false);
        company.close_password = text_of(entry, "closePassword", false);
        company.groups = entry.value("groups", Json::array());
        company.devices = entry.value("devices", Json::array());
        if (!company.groups.is_array() || !company.devices.is_array()) {
            throw std::runtime_error("fixture: \"groups\" and \"devices\" must be arrays");
        }
        for (const auto& manager : entry.value("managers", Json::array())) {
            // The company is not in the list yet, so the current size is the index it is about to
            // get: 0 for the managers of the first company, 1 for those of the second. Moving the
            // push_back above this loop would shift every manager to the wrong company.
            managers_.push_back({text_of(manager, "email"), text_of(manager, "password"), text_of(manager, "name"),
                                 companies_.size()});
        }
        // Also relies on the size before the push_back, and on the name before company is moved
        // from. If several companies share the name, the last one counts.
        if (company.name == enrolled) enrolled_company_ = companies_.size();
        companies_.push_back(std::move(company));
    }
}

HttpResponse Portal::handle(const HttpRequest& request) {
    // Without a "?" find returns npos and substr keeps the whole target. "/devices?x=1" gives
    // "/devices", the form under which replies are queued.
    const std::string path = request.target.substr(0, request.target.find('?'));
    Json headers = Json::array();
    // Kept as a list of pairs, so repeated headers and their order survive in the log.
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    // Logged before anything is decided, so refused, dropped and held requests show up too. "seq"
    // is the entry's index in the log, which control relies on for "since".
    requests_.push_back({{"seq", requests_.size()},
                         {"method", request.method},
                         {"target", request.target},
                         {"path", path},
                         {"headers", headers},
                         {"body", request.body},
                         {"secure", request.secure}});

    // Queued replies are matched by path alone, whatever the method, and each is used once, in
    // order. When the queue runs dry the path gets its regular answer again.
    if (auto it = scripts_.find(path); it != scripts_.end() && !it->second.empty()) {
        const Json script = std::move(it->second.front());
        it->second.pop_front();
        return scripted(request, script);
    }
    return answer(request, path);
}

// Turns one queued object into a reply. The body comes from "json", else "body", else "size"; the
// later steps may compress it, turn the reply into a redirect or change how it is delivered.
HttpResponse Portal::scripted(const HttpRequest& request, const Json& script) {
    HttpResponse out;
    out.status = script.value("status", 200);
    if (script.contains("json")) {
        out.body = dump(script["json"]);
    } else if (script.contains("body")) {
        out.body = script.value("body", "");
    } else if (script.contains("size")) {
        // A valid JSON object of exactly that many bytes (at least 10).
        const std::size_t size = std::max<std::size_t>(script.value("size", std::size_t{0}), 10);
        // The text around the padding takes 10 bytes, so a size of 64 gets 54 letters, and a size
        // of 3 is raised to 10 and gets none.
        out.body = "{\"pad\":\"" + std::string(size - 10, 'a') + "\"}";
    }
    if (!out.body.empty()) out.headers.emplace_back("Content-Type", script.value("contentType", "application/json"));
    for (const auto& pair : script.value("headers", Json::array())) {
        out.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    if (const std::string encoding = script.value("encoding", ""); !encoding.empty()) {
        // The compression is gzip whatever "encoding" says; the value only goes into the header.
        // "size" therefore counts the bytes before compression.
        out.body = gzip(out.body);
        out.headers.emplace_back("Content-Encoding", encoding);
    }
    if (script.contains("location")) {
        // Read again because the default differs: a redirect without a "status" is a 302, not the
        // 200 set above.
        out.status = script.value("status", 302);
        out.headers.emplace_back("Location", script.value("location", ""));
    } else if (const int redirects = script.value("redirects", 0); redirects > 0) {
        // A chain through "/hop/<left>/…" that ends at the same target.
        out.status = script.value("status", 302);
        // With "redirects" 3 on "/devices" the client is sent to "/hop/2/devices", then by answer
        // to "/hop/1/devices", and last to "/devices": three redirects in all. The target keeps
        // its query throughout, while "origin" is put only before this first Location.
        const std::string next =
            redirects > 1 ? "/hop/" + std::to_string(redirects - 1) + request.target : request.target;
        out.headers.emplace_back("Location", script.value("origin", "") + next);
    }
    const std::string stall = script.value("stall", "");
    if (stall == "headers") out.delivery = Delivery::StallBeforeHeaders;
    if (stall == "body") out.delivery = Delivery::StallAfterHeaders;
    // Set after the stalls, so a drop overrides them.
    if (script.value("drop", false)) out.delivery = Delivery::Drop;
    // A delay applies only to a reply that would otherwise go out whole; a stall or a drop takes
    // precedence.
    if (const int delay = script.value("delayMs", 0); delay > 0 && out.delivery == Delivery::Whole) {
        out.delivery = Delivery::DelayedBody;
        out.delay_ms = delay;
    }
    // Independent of the delivery: the server first waits for the release and then delivers as
    // chosen above.
    out.hold = script.value("hold", false);
    return out;
}

// Gives the portal's regular answer. The order of the checks decides which error wins: on the
// manager paths a missing session gives 401 even if the method is wrong too.
HttpResponse Portal::answer(const HttpRequest& request, const std::string& path) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    if (path.starts_with("/hop/")) {
        // "/hop/<n>/<target>": n more redirects, then the target itself.
        const std::string rest = request.target.substr(5);
        const auto slash = rest.find('/');
        // std::atoi gives 0 for text that is no number, and a missing slash counts as 0 as well.
        // Both get the 404 below, so substr(slash) is reached only with a real position.
        const int left = slash == std::string::npos ? 0 : std::atoi(rest.substr(0, slash).c_str());
        if (left <= 0) return error_reply(404, "Caminho desconhecido.");
        const std::string target = rest.substr(slash);
        HttpResponse out;
        out.status = 302;
        out.headers.emplace_back("Location", left > 1 ? "/hop/" + std::to_string(left - 1) + target : target);
        return out;
    }
    if (path == "/cluster" && get) {
        if (signal_url_.empty()) return error_reply(404, "Nenhum serviço de sinalização configurado.");
        return json_reply(200, {{"signal", signal_url_}});
    }
    if (path == "/app/login" && post) return login(request);
    if (path == "/auth/logout" && post) {
        // Logging out without a known session still gets 204, so a client can repeat it.
        if (const auto cookie = header(request, "Cookie"); cookie && cookie->starts_with(session_cookie)) {
            sessions_.erase(cookie->substr(session_cookie.size()));
        }
        return no_content();
    }
    if (path == "/auth/me" || path == "/auth/verify" || path == "/summary" || path == "/groups" || path == "/devices") {
        const Manager* manager = session_of(request);
        if (manager == nullptr) return error_reply(401, "Sessão expirada. Entre novamente.");
        if (path == "/auth/me" && get) return json_reply(200, {{"manager", manager_record(*manager)}});
        if (path == "/auth/verify" && post) {
            const auto body = string_members(request.body);
            if (!body || !body->contains("password")) return error_reply(400, "Pedido inválido.");
            if (body->at("password") != manager->password) return error_reply(401, "Senha incorreta.");
            return no_content();
        }
        // fleet treats whatever is not "/summary" or "/groups" as "/devices", so the "/auth" paths
        // must be kept out here; a GET of "/auth/verify" falls through to the 405.
        if (get && path != "/auth/me" && path != "/auth/verify") return fleet(path, *manager);
        return error_reply(405, "Método não permitido.");
    }
    if (path.starts_with("/device/")) return device(request, path);
    return error_reply(404, "Caminho desconhecido.");
}

HttpResponse Portal::login(const HttpRequest& request) {
    const auto body = string_members(request.body);
    // "installId" has to be there as a string, but only its presence matters for the answer.
    if (!body || !body->contains("email") || !body->contains("password") || !body->contains("installId")) {
        return error_reply(400, "Pedido inválido.");
    }
    const Manager* manager = manager_named(body->at("email"));
    // An unknown address and a wrong password get the same reply.
    if (manager == nullptr || manager->password != body->at("password")) {
        return error_reply(401, "E-mail ou senha incorretos.");
    }
    const std::string token = "mgr-" + Uuid::random().to_string();
    // The session stores the address as the fixture spells it, not as typed. A further login adds
    // a session and leaves the earlier ones valid until logout or "reset".
    sessions_[token] = manager->email;
    return json_reply(200, {{"manager", manager_record(*manager)}, {"token", token}});
}

// Serves the three read-only views, limited to the manager's own company. For the first company of
// the default fixture the summary is total 3, online 1, offline 2, groups 2, alerts 1.
HttpResponse Portal::fleet(const std::string& path, const Manager& manager) const {
    const Company& company = companies_.at(manager.company);
    if (path == "/summary") {
        std::int64_t online = 0;
        for (const auto& device : company.devices) online += device.value("online", 0) == 1 ? 1 : 0;
        const auto total = static_cast<std::int64_t>(company.devices.size());
        return json_reply(200, {{"total", total},
                                {"online", online},
                                {"offline", total - online},
                                {"groups", company.groups.size()},
                                {"alerts", company.alerts}});
    }
    if (path == "/groups") {
        Json groups = Json::array();
        for (const auto& group : company.groups) {
            Json entry = group;
            // Counted on every request rather than stored in the fixture. A device without
            // "group_id" compares as null and so matches no group whose id is a string.
            entry["device_count"] = std::count_if(company.devices.begin(), company.devices.end(), [&](const Json& d) {
                return d.value("group_id", Json()) == group.value("id", Json());
            });
            groups.push_back(std::move(entry));
        }
        return json_reply(200, {{"groups", groups}});
    }
    Json devices = Json::array();
    for (const auto& device : company.devices) {
        Json entry = device;
        for (const auto& group : company.groups) {
            if (device.value("group_id", Json()) == group.value("id", Json())) {
                // Added only when a group matches, so a device outside all groups has no
                // "group_name" at all.
                entry["group_name"] = group.value("name", "");
            }
        }
        devices.push_back(std::move(entry));
    }
    return json_reply(200, {{"devices", devices}});
}

// Answers the calls made by a device. Any well-formed device token counts as enrolled in the
// fixture's enrolled company until that id lands in unenrolled_; the company's device list is not
// consulted.
HttpResponse Portal::device(const HttpRequest& request, const std::string& path) {
    const auto device_id = device_of(request);
    if (!device_id) return error_reply(401, "Token de dispositivo inválido.");
    if (unenrolled_.contains(*device_id)) return error_reply(404, "Dispositivo não encontrado.");
    const Company& company = companies_.at(enrolled_company_);

    if (path == "/device/status" && request.method == "GET") {
        return json_reply(200, {{"close", {{"required", company.close_required}}}, {"company", company.name}});
    }
    // Comes before the remaining paths are told apart, so a GET on an unknown "/device/" path gets
    // 405 and only a POST gets 404.
    if (request.method != "POST") return error_reply(405, "Método não permitido.");
    const auto body = string_members(request.body);
    if (path == "/device/close-verify") {
        if (!body || !body->contains("password")) return error_reply(400, "Pedido inválido.");
        // A company without a close password refuses every attempt; without the first test an
        // empty password in the request would match.
        if (company.close_password.empty() || body->at("password") != company.close_password) {
            return error_reply(401, "Senha incorreta.");
        }
        return no_content();
    }
    if (path == "/device/unenroll") {
        if (!body || !body->contains("email") || !body->contains("password")) return error_reply(400, "Pedido inválido.");
        const Manager* manager = manager_named(body->at("email"));
        if (manager == nullptr || manager->password != body->at("password")) {
            return error_reply(401, "E-mail ou senha do gestor incorretos.");
        }
        if (manager->company != enrolled_company_) return error_reply(403, "Este gestor não administra este computador.");
        // From now on this device gets 404 on every "/device/" path, a second unenroll included,
        // until "reset".
        unenrolled_.insert(*device_id);
        return no_content();
    }
    return error_reply(404, "Caminho desconhecido.");
}

// Finds the manager behind the session cookie, or null when the cookie is absent or its token
// unknown. The session leads to an address, which manager_named then looks up.
const Portal::Manager* Portal::session_of(const HttpRequest& request) const {
    const auto cookie = header(request, "Cookie");
    if (!cookie || !cookie->starts_with(session_cookie)) return nullptr;
    const auto it = sessions_.find(cookie->substr(session_cookie.size()));
    return it == sessions_.end() ? nullptr : manager_named(it->second);
}

std::optional<std::string> Portal::device_of(const HttpRequest& request) const {
    const auto value = header(request, "Authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (!value || !value->starts_with(bearer)) return std::nullopt;
    const std::string_view token = std::string_view(*value).substr(bearer.size());
    if (!token.starts_with(agent_token_prefix)) return std::nullopt;
    const auto uuid = Uuid::parse(token.substr(agent_token_prefix.size()));
    // The token must equal the one rebuilt from the parsed id, so a spelling that parses but
    // differs from to_string's is refused.
    if (!uuid || agent_token_for(uuid->to_string()) != token) return std::nullopt;
    return uuid->to_string();
}

// The pointer goes into managers_, which only the constructor fills, so later requests do not
// invalidate it. The first match wins.
const Portal::Manager* Portal::manager_named(std::string_view email) const {
    for (const auto& manager : managers_) {
        if (same_name(manager.email, email)) return &manager;
    }
    return nullptr;
}

Json Portal::manager_record(const Manager& manager) const {
    return {{"name", manager.name}, {"company", companies_.at(manager.company).name}, {"email", manager.email}};
}

// Handles the commands that the server passes on; replies use "ok" to tell success from failure.
Json Portal::control(const Json& request) {
    const std::string command = request.value("cmd", "");
    if (command == "requests") {
        const std::size_t since = request.value("since", std::size_t{0});
        Json list = Json::array();
        // "since" is the first "seq" wanted: with 7 requests logged, 5 returns entries 5 and 6,
        // and 7 or more returns an empty list.
        for (std::size_t i = since; i < requests_.size(); ++i) list.push_back(requests_[i]);
        return {{"ok", true}, {"requests", list}};
    }
    if (command == "script") {
        const std::string path = request.value("path", "");
        const auto replies = request.find("replies");
        if (path.empty() || replies == request.end() || !replies->is_array()) {
            return {{"ok", false}, {"error", "\"path\" and \"replies\" are needed"}};
        }
        for (const auto& reply : *replies) {
            if (!reply.is_object()) return {{"ok", false}, {"error", "each reply is an object"}};
            // Appends to what is already queued for the path, so several "script" commands add up.
            // The path must be given without a query, because handle looks it up that way.
            scripts_[path].push_back(reply);
        }
        return {{"ok", true}};
    }
    if (command == "reset") {
        // The request log is left alone, so "seq" goes on counting and a "since" noted before the
        // reset still points at the same place.
        scripts_.clear();
        sessions_.clear();
        unenrolled_.clear();
        return {{"ok", true}};
    }
    return {{"ok", false}, {"error", "unknown command"}};
}

}  // namespace corvane::portal_service
