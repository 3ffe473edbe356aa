/*
 * Lets tests run the application object without a real window, engine, portal or desktop. The
 * fakes note what they were asked and answer with values that a test can set in their public
 * members. The engine and portal fakes write into a record held by shared pointer, so a test keeps
 * its own reference and can read it after handing the fake over. Those two records are written
 * under their mutex; the other fakes have no lock.
 */
#pragma once
// Recording stand-ins for everything the application object reaches outside itself.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/client_app.hpp"
#include "app/clipboard.hpp"
#include "app/engine_facade.hpp"
#include "app/portal_facade.hpp"
#include "app/texture.hpp"
#include "app/toast.hpp"
#include "app/tray_icon.hpp"
#include "app/window_control.hpp"

namespace corvane::testing {

// Records every window command by name, in order.
class RecordingWindow final : public app::WindowControl {
public:
    std::vector<std::string> calls;
    bool focused = true;
    // Set by close() or directly by a test that plays the user closing the window; cancel_close()
    // clears it.
    bool close_was_requested = false;
    // Only the latest delay is kept, and repaints do not appear in calls, so they do not disturb
    // checks on the order of commands.
    std::optional<Duration> last_repaint_delay;

    void minimize() override { calls.emplace_back("minimize"); }
    void restore_and_focus() override { calls.emplace_back("restore_and_focus"); }
    void show_and_raise() override { calls.emplace_back("show_and_raise"); }
    void hide() override { calls.emplace_back("hide"); }
    void request_attention() override { calls.emplace_back("request_attention"); }
    bool has_focus() const override { return focused; }
    void clear_topmost() override { calls.emplace_back("clear_topmost"); }
    void enter_full_screen() override { calls.emplace_back("enter_full_screen"); }
    void leave_full_screen() override { calls.emplace_back("leave_full_screen"); }
    bool close_requested() const override { return close_was_requested; }
    void cancel_close() override {
        calls.emplace_back("cancel_close");
        close_was_requested = false;
    }
    // Nothing is closed: the command is noted, and close_requested() answers true from then on.
    void close() override {
        calls.emplace_back("close");
        close_was_requested = true;
    }
    void repaint_after(Duration delay) override { last_repaint_delay = delay; }

    std::size_t count(const std::string& call) const {
        std::size_t n = 0;
        // The comparison adds 1 for each equal name and 0 for the others.
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

// Everything the interface started in the engine.
struct EngineRecord {
    // Every method of RecordingEngine holds this while it touches the record; a test that reads
    // while another thread may call the engine needs it too.
    std::mutex mutex;
    // Empty until the host task is started; a further start replaces the earlier one.
    std::optional<app::HostTaskStart> host;
    struct Connect {
        app::ConnectAttempt attempt;
        // The receiving end of the oneshot whose sender connect() returned, kept so that a test
        // can see whether the interface cancelled this attempt.
        Receiver<CancelSignal> cancel;
    };
    std::vector<Connect> connects;
    struct Probe {
        std::string code;
        std::optional<Uuid> device_id;
    };
    std::vector<Probe> probes;
    std::vector<std::string> dialogs;  // "open <session>", "save <transfer> <session>"
    // When false, choose_file_to_send returns false and records no dialog. choose_save_path does
    // not look at it.
    bool file_dialogs_available = true;
};

// Starts no work and drops the event sinks it is given, so no engine event ever comes from here; a
// test has to deliver its own.
class RecordingEngine final : public app::EngineFacade {
public:
    explicit RecordingEngine(std::shared_ptr<EngineRecord> record) : record_(std::move(record)) {}

    void start_host_task(app::HostTaskStart start) override {
        std::lock_guard lock(record_->mutex);
        record_->host.emplace(std::move(start));
    }
    OneshotSender<CancelSignal> connect(app::ConnectAttempt attempt, EngineEventSink, SessionBusyFlag) override {
        // The pair is split: the sender goes to the caller, as from a real engine, and the
        // receiver stays in the record beside its attempt.
        auto [tx, rx] = make_oneshot<CancelSignal>();
        std::lock_guard lock(record_->mutex);
        record_->connects.push_back({std::move(attempt), std::move(rx)});
        return std::move(tx);
    }
    void probe(std::string code, std::optional<Uuid> device_id, EngineEventSink) override {
        std::lock_guard lock(record_->mutex);
        record_->probes.push_back({std::move(code), device_id});
    }
    bool choose_file_to_send(Uuid session, EngineEventSink) override {
        std::lock_guard lock(record_->mutex);
        if (!record_->file_dialogs_available) return false;
        record_->dialogs.push_back("open " + session.to_string());
        return true;
    }
    // The third argument is not recorded; the line holds only the transfer and the session.
    void choose_save_path(Uuid session, std::string transfer_id, std::string, EngineEventSink) override {
        std::lock_guard lock(record_->mutex);
        record_->dialogs.push_back("save " + transfer_id + " " + session.to_string());
    }

private:
    std::shared_ptr<EngineRecord> record_;
};

// Every portal request the interface started, one line each, the sink of the last one kept so
// that a test can answer as the portal would.
struct PortalRecord {
    std::mutex mutex;
    std::vector<std::string> calls;
    // Follows the latest call that brought a sink. Logout has none and leaves the earlier one in
    // place, so a late answer to an older request can still be played.
    std::optional<PortalEventSink> sink;
};

class RecordingPortal final : public app::PortalFacade {
public:
    explicit RecordingPortal(std::shared_ptr<PortalRecord> record) : record_(std::move(record)) {}

    // The arguments are joined with spaces in the order of the parameters, generation last: a
    // login of generation 7 ends in " 7".
    void login(std::string email, std::string password, std::string install_id, PortalEventSink sink,
               std::uint64_t generation) override {
        add("login " + email + " " + password + " " + install_id + " " + std::to_string(generation), sink);
    }
    void logout(std::string manager_token) override { add("logout " + manager_token, std::nullopt); }
    void restore_session(std::string manager_token, PortalEventSink sink, std::uint64_t generation) override {
        add("restore " + manager_token + " " + std::to_string(generation), sink);
    }
    void refresh_fleet(std::string manager_token, PortalEventSink sink, std::uint64_t generation) override {
        add("fleet " + manager_token + " " + std::to_string(generation), sink);
    }
    void verify_manager_password(std::string manager_token, std::string password, PortalEventSink sink) override {
        add("verify " + manager_token + " " + password, sink);
    }
    void unenroll(std::string email, std::string password, std::string agent_token, PortalEventSink sink) override {
        add("unenroll " + email + " " + password + " " + agent_token, sink);
    }
    // The generation is left out of the line, unlike for login, restore and fleet, so a test
    // cannot check it here.
    void device_status(std::string agent_token, PortalEventSink sink, std::uint64_t) override {
        add("status " + agent_token, sink);
    }

private:
    // Call and sink are stored under one lock, so a reader that holds the mutex sees the sink that
    // belongs to the last call that had one.
    void add(std::string call, std::optional<PortalEventSink> sink) {
        std::lock_guard lock(record_->mutex);
        record_->calls.push_back(std::move(call));
        if (sink) record_->sink = std::move(sink);
    }
    std::shared_ptr<PortalRecord> record_;
};

// A tray icon whose host comes and goes at the test's word.
class FakeTray final : public app::TrayIcon {
public:
    // The tray is present unless told otherwise; a test changes shown later to make the host go or
    // come back.
    explicit FakeTray(bool present = true) : shown(present) {}
    bool present() const override { return shown; }
    bool shown;
};

class RecordingToast final : public app::Toast {
public:
    // Title and body of each toast, in the order shown.
    std::vector<std::pair<std::string, std::string>> shown;
    void show(std::string title, std::string body) override { shown.emplace_back(std::move(title), std::move(body)); }
};

// A clipboard held in memory whose reads can be delayed. With answering set to false, read_text
// returns a future that is not ready until the test calls answer().
class MemoryClipboard final : public app::Clipboard {
public:
    // Empty stands for a clipboard without text, and a read then yields an empty optional.
    std::optional<std::string> content;
    Result<void, std::string> set_text(const std::string& text) override {
        content = text;
        return {};
    }
    // Reads answer at once unless a test holds them back.
    bool answering = true;
    std::future<std::optional<std::string>> read_text() override {
        // The future is taken before answer() runs, because that clears the list and destroys the
        // promise. The future keeps its value all the same.
        readers.emplace_back();
        auto result = readers.back().get_future();
        if (answering) answer();
        return result;
    }
    // Answers the reads held back with the content.
    void answer() {
        // All waiting reads get the content of this moment, not of the moment they were asked: a
        // read held back while it was "a" yields "b" if that was set before the answer. The list
        // is then cleared, since setting a promise twice throws.
        for (auto& reader : readers) reader.set_value(content);
        readers.clear();
    }
    // Reads still waiting for an answer. If the clipboard is destroyed first, their futures end
    // with a broken promise error.
    std::vector<std::promise<std::optional<std::string>>> readers;
};

// Keeps its pixels in ordinary memory, so a test can compare what would have been drawn without a
// graphics device.
class FakeTexture final : public app::Texture {
public:
    // The pixels are copied, since a span does not own them and the caller's buffer may be gone by
    // the time a test looks.
    FakeTexture(std::span<const std::uint8_t> pixels, int w, int h) : pixels(pixels.begin(), pixels.end()), w_(w), h_(h) {}
    // Not zero, so it does not look like a missing texture, but the same for every fake: ids
    // cannot tell two of them apart.
    ImTextureID id() const override { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)); }
    int width() const override { return w_; }
    int height() const override { return h_; }
    // Takes any size and reports success, without checking that the pixels match width and height.
    // The id stays the same, as for a texture updated in place.
    bool replace_rgba(std::span<const std::uint8_t> replaced, int width, int height) override {
        ++replacements;
        pixels.assign(replaced.begin(), replaced.end());
        w_ = width;
        h_ = height;
        return true;
    }
    // Counts replacements only; the first upload is not included.
    int replacements = 0;
    std::vector<std::uint8_t> pixels;

private:
    int w_, h_;
};

class FakeTextures final : public app::TextureUploader {
public:
    // Grows in step with alphas: the same index in both describes one upload.
    std::vector<std::string> uploaded;
    std::vector<app::TextureAlpha> alphas;
    std::unique_ptr<app::Texture> upload_rgba(std::string_view name, std::span<const std::uint8_t> pixels, int width,
                                              int height, app::TextureAlpha alpha) override {
        uploaded.emplace_back(name);
        alphas.push_back(alpha);
        return std::make_unique<FakeTexture>(pixels, width, height);
    }
};

}  // namespace corvane::testing
