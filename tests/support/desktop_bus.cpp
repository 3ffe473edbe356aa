/*
 * Runs a dbus-daemon as a child process and answers on it as tray watcher and notification
 * service. The constructor starts the daemon, waits for its socket and lets State::start connect
 * and claim the names on a worker thread, whose GMainLoop then dispatches incoming calls to
 * on_call and on_get. These record items and notifications in vectors that the test's thread
 * copies out under the same mutex. Calls made for the test (reading a menu, clicking, releasing
 * the name) block their caller but use the same connection. Teardown ends the loop and joins the
 * thread before the connection and the daemon go.
 */
#include "support/desktop_bus.hpp"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

#include "support/file_text.hpp"
#include "support/spawn.hpp"

namespace corvane::testing {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against this description, so on_call sees only declared methods with
// arguments of the declared types. The order of the interfaces matters: start() picks the watcher
// as interfaces[0] and the notifications as interfaces[1].
constexpr const char* interfaces_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// The constructor puts the socket's path in place of @SOCKET@. The policy must allow owning names,
// or the daemon would refuse the RequestName calls in start().
constexpr const char* daemon_config = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Replaces the first occurrence only. The text must contain `what`: otherwise find() gives npos
// and replace() throws std::out_of_range.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
    text.replace(text.find(what), what.size(), with);
    return text;
}

}  // namespace

// The mutex guards items, notifications and last_id, which the loop's thread writes and the test's
// thread reads. The GLib pointers need no lock: they are set before start() returns and reset in
// stop() only after the thread is joined.
struct DesktopBus::State {
    mutable std::mutex mutex;
    std::vector<TrayItem> items;
    std::vector<DesktopNotification> notifications;
    // Raised before use, so the first notification gets id 1; 0 is not a valid id in the
    // notification protocol.
    std::uint32_t last_id = 0;

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::thread thread;

    void start(const std::string& address, DesktopServices services);
    void stop();
    GVariant* call(const std::string& service, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters, const char* reply_type) const;

    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                            gpointer self);
};

// Returns once the worker has connected, exported the objects and owns the names. The worker
// reports through a promise: an empty string means success, any other text becomes the exception's
// message.
void DesktopBus::State::start(const std::string& address, DesktopServices services) {
    // The worker holds a reference to this local promise, so it must not use it after set_value,
    // when this function may return.
    std::promise<std::string> ready;
    auto started = ready.get_future();
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([this, address, services, &ready] {
        // GDBus delivers an object's calls to the context that is the thread's default when the
        // object is registered. Without this push they would go to the global context, which this
        // loop does not run.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        // The message bus flag makes GDBus say Hello to the daemon and get a unique name, without
        // which the bus accepts no other call. The connection is private to this object, so stop()
        // may close it.
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        std::string problem;
        if (connection != nullptr) {
            node = g_dbus_node_info_new_for_xml(interfaces_xml, nullptr);
            static const GDBusInterfaceVTable vtable{&State::on_call, &State::on_get, nullptr, {}};
            std::vector<const char*> names;
            bool registered = true;
            // Objects are exported before their names are requested: a program that sees a name
            // appear may call it at once and must find the object there.
            if (services.tray) {
                registered = g_dbus_connection_register_object(connection, watcher_path, node->interfaces[0], &vtable,
                                                               this, nullptr, &error) != 0;
                names.push_back(watcher_name);
            }
            if (registered && services.notifications) {
                registered = g_dbus_connection_register_object(connection, notifications_path, node->interfaces[1],
                                                               &vtable, this, nullptr, &error) != 0;
                names.push_back(notifications_name);
            }
            for (const char* name : names) {
                if (!registered) break;
                GVariant* reply = g_dbus_connection_call_sync(
                    connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                    -1, nullptr, &error);
                // The error set by the failed call becomes the problem text after the loop.
                if (reply == nullptr) break;
                guint32 outcome = 0;
                g_variant_get(reply, "(u)", &outcome);
                g_variant_unref(reply);
                // Reply 1 means that this connection now owns the name. With flag 4 a name held by
                // another connection gives 3 instead of a place in the queue, and that counts as a
                // failed start.
                if (outcome != 1) problem = std::string("the name ") + name + " is taken";
            }
        }
        if (error != nullptr) {
            problem = error->message;
            g_error_free(error);
        }
        // Wakes start(). The connection and node are set by now, and the future makes these writes
        // visible to the test's thread.
        ready.set_value(problem);
        // The loop has not run yet, so on failure the thread just ends and start() can join it
        // without a quit.
        if (!problem.empty()) return;
        // Announces a tray host without waiting for one to register, in line with on_get, which
        // reports a host as present.
        if (services.tray)
            g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name,
                                          "StatusNotifierHostRegistered", nullptr, nullptr);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    const std::string problem = started.get();
    if (!problem.empty()) {
        // Joined first, so that stop() finds no running thread and only releases the GLib objects.
        thread.join();
        stop();
        throw std::runtime_error("the test's desktop services did not start: " + problem);
    }
}

// Can be called again: after the first call the thread is not joinable and the pointers are null.
void DesktopBus::State::stop() {
    if (thread.joinable()) {
        // The quit is queued to run inside the loop. Called directly, it could come after
        // set_value but before g_main_loop_run, which would mark the loop as running again, and
        // the join would never return.
        g_main_context_invoke(
            context, +[](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
            loop);
        thread.join();
    }
    if (connection != nullptr) {
        // Closed after the join, when no handler can still be using the connection or this State.
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (loop != nullptr) g_main_loop_unref(loop);
    if (context != nullptr) g_main_context_unref(context);
    connection = nullptr;
    node = nullptr;
    loop = nullptr;
    context = nullptr;
}

// Runs on the loop's thread for both interfaces, so the method name alone picks the branch. Every
// branch must answer the invocation exactly once, or the caller waits until its call times out.
void DesktopBus::State::on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar* interface,
                                const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                gpointer self_pointer) {
    auto& self = *static_cast<State*>(self_pointer);
    const std::string name = method;
    if (name == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // The "&s" format lends a pointer into the parameters, which TrayItem copies. From sender
        // ":1.5", the argument "/Item" gives {":1.5", "/Item"}, while "org.example.App" gives
        // {"org.example.App", "/StatusNotifierItem"}.
        g_variant_get(parameters, "(&s)", &service);
        // An item names either its object path (on the caller's connection) or a bus name.
        TrayItem item = service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
        // Answered first: an item counts as registered only once its program can know it.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Built before the item is moved into the list. Service and path are joined without a
        // separator, as in ":1.5/Item", the same form that on_get lists.
        const std::string announced = item.service + item.path;
        {
            std::lock_guard lock(self.mutex);
            self.items.push_back(std::move(item));
        }
        // Sent after the item is recorded and the lock released, so whoever reacts to the signal
        // finds the item in the list.
        g_dbus_connection_emit_signal(connection, nullptr, watcher_path, interface, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", announced.c_str()), nullptr);
    } else if (name == "RegisterStatusNotifierHost") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
        const gchar *application = nullptr, *summary = nullptr, *body = nullptr;
        // Null skips an argument: the id to replace, the icon, the actions, the hints and the
        // timeout. A notification meant to replace an earlier one is therefore recorded as a
        // further entry with a new id.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, nullptr, nullptr, &summary, &body, nullptr,
                      nullptr, nullptr);
        std::uint32_t id = 0;
        {
            // Entry and id change under one lock and no entry is removed, so the notification at
            // index n has id n + 1.
            std::lock_guard lock(self.mutex);
            self.notifications.push_back({application, summary, body});
            id = ++self.last_id;
        }
        // Answered after recording: once the program has its id, notifications() contains the
        // entry.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "corvane-test", "corvane", "1.0", "1.2"));
    } else {
        // Reached when a method is added to the XML without a branch here; the caller still gets
        // an answer.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// Runs on the loop's thread. GDBus takes over the returned floating value and asks only for
// properties in the XML, so the last return serves ProtocolVersion.
GVariant* DesktopBus::State::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError**, gpointer self_pointer) {
    auto& self = *static_cast<State*>(self_pointer);
    const std::string name = property;
    if (name == "RegisteredStatusNotifierItems") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self.mutex);
        for (const auto& item : self.items) g_variant_builder_add(&builder, "s", (item.service + item.path).c_str());
        return g_variant_builder_end(&builder);
    }
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    return g_variant_new_int32(0);
}

// Blocks for at most 10 s. Returns null on any failure, including a reply that is not of
// `reply_type`; otherwise the caller owns the reply and must unref it. Floating parameters are
// consumed. Not for use in the loop's own handlers, which could answer nothing meanwhile.
GVariant* DesktopBus::State::call(const std::string& service, const std::string& path, const char* interface,
                                  const char* method, GVariant* parameters, const char* reply_type) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, service.c_str(), path.c_str(), interface, method,
                                                  parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return reply;
}

// When this constructor throws, the destructor does not run, so the failing paths after the fork
// must end the daemon themselves.
DesktopBus::DesktopBus(DesktopServices services) : state_(std::make_unique<State>()) {
    const auto dir = folder_.path();
    const auto socket_path = (dir / "bus").string();
    address_ = "unix:path=" + socket_path;
    // The temporary stream is flushed and closed at the end of this statement, so the daemon finds
    // the whole file.
    std::ofstream(dir / "session.conf") << replaced(daemon_config, "@SOCKET@", socket_path);
    const auto config = "--config-file=" + (dir / "session.conf").string();
    const auto log = (dir / "dbus.log").string();
    daemon_ = fork();
    if (daemon_ < 0) throw std::runtime_error("fork failed");
    if (daemon_ == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // With --nofork the daemon stays the direct child that daemon_ names, as kill and waitpid
        // need.
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", config.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit leaves the test's own exit handlers and buffered
        // output alone.
        _exit(127);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each round also looks at the child, so a daemon that ends early is reported with its log at
    // once instead of after the 20 s limit.
    while (!unix_socket_answers(socket_path)) {
        int status = 0;
        if (waitpid(daemon_, &status, WNOHANG) == daemon_ || std::chrono::steady_clock::now() > limit) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
            throw std::runtime_error("dbus-daemon did not start: " + file_text(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    try {
        state_->start(address_, services);
    } catch (...) {
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
        throw;
    }
}

DesktopBus::~DesktopBus() {
    state_->stop();
    // The guard matters: kill with -1 would signal every process that this user may signal.
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
    }
}

// Only the name goes: the object stays exported and the recorded items are kept. Throws when the
// call itself fails; the result number in the reply is not looked at.
void DesktopBus::stop_tray() {
    GVariant* reply = state_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "ReleaseName", g_variant_new("(s)", watcher_name), "(u)");
    if (reply == nullptr) throw std::runtime_error("the watcher's name could not be given up");
    g_variant_unref(reply);
}

std::vector<TrayItem> DesktopBus::items() const {
    std::lock_guard lock(state_->mutex);
    return state_->items;
}

std::vector<DesktopNotification> DesktopBus::notifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->notifications;
}

namespace {

// The menu's object path of an item, from its property "Menu".
std::optional<std::string> menu_path(const DesktopBus::State& state, const TrayItem& item) {
    GVariant* reply = state.call(item.service, item.path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> path;
    // A "Menu" property of another type counts as no menu.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return path;
}

// The top-level entries of the item's menu: id and label.
std::vector<std::pair<int, std::string>> menu_entries(const DesktopBus::State& state, const TrayItem& item,
                                                      std::string& path) {
    std::vector<std::pair<int, std::string>> entries;
    const auto menu = menu_path(state, item);
    if (!menu) return entries;
    // Handed back so that click_menu_item can send its event to the same object; it stays
    // untouched when the item has no menu.
    path = *menu;
    const gchar* no_properties[] = {nullptr};
    // Asks for the children of root entry 0, one level deep; an empty list of names requests all
    // properties.
    GVariant* reply = state.call(item.service, path, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii^as)", 0, 1, no_properties), "(u(ia{sv}av))");
    if (reply == nullptr) return entries;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // The children are an array of variants, so each one is unwrapped before its id and
        // properties can be read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        properties = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        // Entries without a label, such as separators, are left out, so an index in the result is
        // not a position in the menu. The label is copied before its properties are released.
        if (g_variant_lookup(properties, "label", "&s", &label)) entries.emplace_back(id, label);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

}  // namespace

// An empty result can mean an empty menu, no menu or a failed call.
std::vector<std::string> DesktopBus::menu_labels(const TrayItem& item) const {
    std::string path;
    std::vector<std::string> labels;
    for (auto& [id, label] : menu_entries(*state_, item, path)) labels.push_back(std::move(label));
    return labels;
}

bool DesktopBus::click_menu_item(const TrayItem& item, const std::string& label) const {
    std::string path;
    // Reads the menu afresh, so the id is current. If several entries share the label, the first
    // one is clicked.
    for (const auto& [id, entry] : menu_entries(*state_, item, path)) {
        if (entry != label) continue;
        GVariant* reply = state_->call(item.service, path, "com.canonical.dbusmenu", "Event",
                                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
        if (reply == nullptr) return false;
        g_variant_unref(reply);
        return true;
    }
    return false;
}

}  // namespace corvane::testing
