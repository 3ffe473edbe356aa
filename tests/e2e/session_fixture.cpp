/*
 * Brings up a host and a guest driver, connects them and gives the tests ways to observe both.
 * Driver output is read as JSON lines, pictures travel through PPM files in a temporary folder,
 * input state is asked of the X server, and threads are counted under /proc. start_session must
 * run before the helpers that use the drivers, since it creates them. The waiting helpers poll
 * until a condition holds or a limit passes, and report a timeout through their result.
 */
#include "session_fixture.hpp"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/uuid.hpp"

namespace corvane::testing {

using namespace std::chrono_literals;

std::uint32_t SavedPicture::at(std::uint32_t x, std::uint32_t y) const {
    // Rows are stored top to bottom, three bytes a pixel: with width 1280, (320, 200) starts at
    // (200 * 1280 + 320) * 3 = 768960. The caller keeps x and y inside the picture.
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return (std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
}

bool close_colours(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        // Channels become int before subtracting so that a negative difference is possible; one of
        // exactly `tolerance` still passes.
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    }
    return true;
}

namespace {

void seed_device(const std::filesystem::path& data) {
    std::filesystem::create_directories(data / "Corvane");
    std::ofstream(data / "Corvane" / "settings.json") << Json{{"deviceId", Uuid::random().to_string()}}.dump();
}

std::optional<SavedPicture> read_ppm(const std::filesystem::path& path, std::uint64_t pictures) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    SavedPicture picture;
    int max = 0;
    in >> magic >> picture.width >> picture.height >> max;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to look like whitespace.
    in.get();
    if (magic != "P6" || max != 255) return std::nullopt;
    picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    // A short file fails the read, so a partial picture is never returned.
    if (!in) return std::nullopt;
    picture.pictures = pictures;
    return picture;
}

// Repeats the flag for each address, so two addresses give four arguments.
std::vector<std::string> driver_options(const std::vector<std::string>& addresses) {
    std::vector<std::string> options;
    for (const auto& address : addresses) {
        options.push_back("--ice-address");
        options.push_back(address);
    }
    return options;
}

}  // namespace

void SessionEndToEnd::SetUp() {
    if (!in_private_network())
        GTEST_SKIP() << "no private network namespace (" << private_network_problem() << ")";
}

// The order follows the handshake: device ids are written before the drivers start, the guest
// needs both the access code and the support id to connect, and the host must answer with the
// requestId it was shown.
void SessionEndToEnd::start_session(const Json& permissions, std::vector<std::string> host_addresses) {
    seed_device(host_dir.path());
    seed_device(guest_dir.path());
    host.emplace(host_dir.path(), "Recepção", service.url(), driver_options(host_addresses));
    guest.emplace(guest_dir.path(), "Suporte", service.url(), driver_options({"127.0.0.1"}));
    const std::string access_code = host->wait_for("AccessCodeChanged").value("code", "");
    const std::string support_id =
        host->wait_for("HostPresence", [](const Json& l) { return l.contains("code"); }).value("code", "");
    guest->send({{"command", "connect"}, {"code", support_id}, {"accessCode", access_code}});
    const Json request = host->wait_for("IncomingRequest");
    host->send({{"command", "decide"}, {"requestId", request["requestId"]}, {"accept", true}, {"permissions", permissions}});
    host->wait_for("SessionStarted");
    guest->wait_for("SessionStarted");
    // Without the control permission these waits are left out, as the session is not expected to
    // become active for control.
    if (permissions.value("control", false)) {
        auto active = [](const Json& s) { return s.value("label", "") == "ATIVO"; };
        session_line(*host, "ControlStatus", active);
        session_line(*guest, "ControlStatus", active);
    }
    session_line(*guest, "RemoteVideoStarted");
    ASSERT_TRUE(guest_picture()) << "the guest decoded no picture";
}

Json SessionEndToEnd::session_line(DriverProcess& side, const std::string& kind,
                                   const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit) {
    return side.wait_for(
        "Session",
        [&](const Json& line) {
            const Json& s = line["session"];
            // An empty `match` accepts every line of the kind; calling an empty std::function
            // would throw.
            return s.value("kind", "") == kind && (!match || match(s));
        },
        limit)["session"];
}

std::size_t SessionEndToEnd::count_lines(DriverProcess& side, const std::string& event) {
    std::size_t n = 0;
    for (const auto& line : side.history()) n += line.value("event", "") == event ? 1 : 0;
    return n;
}

std::optional<SavedPicture> SessionEndToEnd::guest_picture(std::uint64_t newer_than, std::chrono::milliseconds limit) {
    return guest_picture_until([newer_than](const SavedPicture& p) { return p.pictures > newer_than; }, limit);
}

std::optional<SavedPicture> SessionEndToEnd::guest_picture_until(const std::function<bool(const SavedPicture&)>& ready,
                                                                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit is tested only between requests, so a call can outlast it by one round.
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh name for each request lets the wait below pair the reply with its own request by
        // path.
        const auto path = files.path() / ("guest-" + std::to_string(++saved_frames_) + ".ppm");
        guest->send({{"command", "saveFrame"}, {"path", path.string()}});
        const Json saved = guest->wait_for("FrameSaved", [&](const Json& l) { return l.value("path", "") == path.string(); });
        if (!saved.contains("error") && saved.contains("width")) {
            auto picture = read_ppm(path, saved.value("pictures", std::uint64_t{0}));
            // Removed even when the picture is rejected: at 1280×800 each file takes about 3 MB,
            // and a 20 s wait can ask up to 400 times.
            std::filesystem::remove(path);
            if (picture && ready(*picture)) return picture;
        }
        // The guest decodes about 30 pictures a second; asking again sooner only rereads the same one.
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

HostPointer SessionEndToEnd::host_pointer() {
    Display* display = screen.connection();
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    // Root coordinates are the ones used; the window-relative pair and the child are only there
    // because the call fills them in.
    XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x, &root_y, &x, &y, &mask);
    return {root_x, root_y, mask};
}

bool SessionEndToEnd::host_pointer_until(const std::function<bool(const HostPointer&)>& ready,
                                         std::chrono::milliseconds limit) {
    return eventually([&] { return ready(host_pointer()); }, limit);
}

bool SessionEndToEnd::host_keys_released(std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            // One bit for each of 256 keycodes, so any byte that is not zero means a held key.
            char keys[32] = {};
            XQueryKeymap(screen.connection(), keys);
            for (char k : keys)
                if (k != 0) return false;
            // Buttons are not in the key map and come from the pointer mask. Held modifiers are
            // keys and were caught above.
            return (host_pointer().mask & (Button1Mask | Button2Mask | Button3Mask)) == 0;
        },
        limit);
}

std::size_t SessionEndToEnd::driver_threads(const DriverProcess& driver, const std::string& name) {
    const std::string folder = "/proc/" + std::to_string(driver.pid()) + "/task";
    // The prefix must be cut as the system cuts it: "corvane-decodificador" is looked up as
    // "corvane-decodif".
    const std::string kept = name.substr(0, 15);
    DIR* tasks = ::opendir(folder.c_str());
    // A driver that has exited has no such folder and counts as having no threads.
    if (tasks == nullptr) return 0;
    std::size_t count = 0;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(folder + "/" + entry->d_name + "/comm");
        std::string line;
        // A thread that ends during the walk leaves nothing to read and is not counted.
        if (std::getline(comm, line) && line.rfind(kept, 0) == 0) ++count;
    }
    ::closedir(tasks);
    return count;
}

bool SessionEndToEnd::driver_threads_down_to(const DriverProcess& driver, const std::string& name, std::size_t count,
                                             std::chrono::milliseconds limit) {
    return eventually([&] { return driver_threads(driver, name) <= count; }, limit);
}

std::uint64_t SessionEndToEnd::host_client() {
    for (const auto& client : service.clients()) {
        // The name must stay the one start_session gives the host; with the flag it singles out
        // that registration among others.
        if (client.value("host", false) && client.value("deviceName", "") == "Recepção") return client["id"];
    }
    // ADD_FAILURE marks the test failed but lets it run on, so a value still has to be returned.
    ADD_FAILURE() << "the host's registration is not connected";
    return 0;
}

std::uint64_t SessionEndToEnd::guest_client() {
    for (const auto& client : service.clients()) {
        if (!client.value("host", false)) return client["id"];
    }
    ADD_FAILURE() << "the guest's connect attempt is not connected";
    return 0;
}

}  // namespace corvane::testing
