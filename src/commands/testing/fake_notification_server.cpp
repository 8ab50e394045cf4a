// A stand-in for the desktop's notification service on the session bus: it
// owns org.freedesktop.Notifications and appends one JSON line per
// notification (app name, summary, body, desktop-entry hint) to the file
// named by its argument. Prints "ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Notify's in-arguments are declared here in the order s u s s s as a{sv} i, and the g_variant_get
// format in on_call reads them in that same order.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

// Set once from argv[1] in main; each Notify call appends one line to this file.
std::string log_path;
// Each Notify call answers the current value and then adds one, so the first call gets 1 and the
// second gets 2; the replaces id sent by the caller is ignored.
guint32 next_id = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 timeout;
    // The &s conversions borrow pointers into params, which stay valid for the rest of this call.
    // The @ conversions take new references to actions and hints, so both are unreffed below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    const gchar* entry = nullptr;
    // entry stays nullptr when the hints carry no desktop-entry string, and is then logged as "".
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    nlohmann::json line = {{"app", app}, {"summary", summary}, {"body", body}, {"desktop_entry", entry ? entry : ""}};
    // A temporary stream is closed at the end of this statement, before the reply below is sent,
    // so a test that sees the reply can already read the whole line.
    std::ofstream(log_path, std::ios::app) << line.dump() << "\n";
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (name == "GetCapabilities") {
    // FAKE_NOTIFICATION_MARKUP=1 plays a service that reads markup in bodies.
    const char* markup = std::getenv("FAKE_NOTIFICATION_MARKUP");
    // Both arrays end in nullptr, as the ^as conversion expects.
    const gchar* plain[] = {"body", nullptr};
    const gchar* with_markup[] = {"body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(^as)", markup && std::string(markup) == "1" ? with_markup : plain));
  } else if (name == "GetServerInformation") {
    // Fixed answers in the order the Notifications interface defines: name, vendor, version, spec
    // version.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "quillet", "1", "1.2"));
  } else {
    // CloseNotification ends up here and gets an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  log_path = argv[1];
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static storage lets the capture-less bus-acquired lambda use the table without capturing it,
  // and keeps the table alive for as long as the object stays registered.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GDBus runs the bus-acquired handler before the name-acquired one, so the object is already
  // registered by the time "ready" is printed.
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* bus, const gchar*, gpointer data) {
        auto* node = static_cast<GDBusNodeInfo*>(data);
        g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, nullptr,
                                          nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "fake notification server: cannot own the name\n");
        // Also reached when the name cannot be taken at all, for example because another process
        // already owns it.
        std::exit(1);
      },
      info, nullptr);
  g_main_loop_run(loop);
  // Nothing here quits the loop, so the process normally ends by a signal.
  return 1;
}
