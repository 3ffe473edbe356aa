// A minimal owner of org.freedesktop.Notifications on the session bus: prints "ready" once it owns the
// name, then one JSON line {"app","summary","body"} per notification; ends when its input ends.

#include <gio/gio.h>
#include <glib-unix.h>

#include <iostream>

#include <nlohmann/json.hpp>

namespace {

// GDBus checks incoming calls against this description and answers unknown methods or wrong
// argument types with an error itself. The handler can therefore read arguments by position
// without checking them.
constexpr const char* interface_xml = R"(<node>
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

// Starts at 1 because 0 is not a valid notification id.
guint32 next_id = 1;

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer) {
    const std::string name = method;
    if (name == "Notify") {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        // "&s" lends a pointer into parameters, so nothing is freed and the strings last only as
        // long as that variant.
        g_variant_get_child(parameters, 0, "&s", &app);
        g_variant_get_child(parameters, 1, "u", &replaces);
        g_variant_get_child(parameters, 2, "&s", &icon);
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        // A line feed inside the body is escaped by dump(), which keeps each notification on one
        // line. std::endl flushes, since a reader on a pipe would otherwise wait for the buffer to
        // fill.
        std::cout << nlohmann::json{{"app", app}, {"summary", summary}, {"body", body}}.dump() << std::endl;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
    } else if (name == "GetCapabilities") {
        // The "^as" format finds the end of the array by its null entry.
        const gchar* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "corvane", "1", "1.2"));
    } else {
        // CloseNotification arrives here; a null value sends an empty reply.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

const GDBusInterfaceVTable vtable = {method_call, nullptr, nullptr, {}};

}  // namespace

int main() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The first callback runs before the name is requested, so the object already answers when
    // "ready" is printed. The last one runs when the name is refused or lost, or the bus can't be
    // reached, and ends the process with 1.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* connection, const gchar*, gpointer data) {
            auto* info = static_cast<GDBusNodeInfo*>(data);
            g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                              &vtable, nullptr, nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::cout << "ready" << std::endl; },
        [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, node, nullptr);
    // Watches standard input from the same main loop. Hang-up is included so that a closed pipe
    // wakes it even with no data.
    g_unix_fd_add(
        0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            char buffer[256];
            // Input is thrown away; only a result of 0 or an error stops the loop.
            if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(node);
    return 0;
}
