// platform_secret_probe: runs one credential-store call in a process of its own and
// prints its outcome on one line, so that tests can try the store against session
// buses of their choosing.
//
//   platform_secret_probe write DEADLINE_MS SERVICE USER SECRET  -> "ok"
//   platform_secret_probe read DEADLINE_MS SERVICE USER          -> "found TEXT" | "not-found"
//   platform_secret_probe remove DEADLINE_MS SERVICE USER        -> "removed" | "not-found"
//   any of them on failure                                       -> "error KIND: MESSAGE"
//
// Each outcome line starts with "probe: ", which tells it apart from the chatter of
// daemons that share the output.
//
//   platform_secret_probe stall: owns the Secret Service's bus name and never answers
//   a call; prints "ready" and runs until its standard input closes.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/secret_service_store.hpp"

namespace {

using zolvantia::platform::CredentialError;
using zolvantia::platform::CredentialErrorKind;
using zolvantia::platform::RemoveOutcome;

std::string_view kind_name(CredentialErrorKind kind) {
    switch (kind) {
        case CredentialErrorKind::unavailable:
            return "unavailable";
        case CredentialErrorKind::timed_out:
            return "timed-out";
        case CredentialErrorKind::locked:
            return "locked";
        case CredentialErrorKind::invalid:
            return "invalid";
        case CredentialErrorKind::failed:
            return "failed";
    }
    return "?";
}

void print_error(const CredentialError& error) {
    std::cout << "probe: error " << kind_name(error.kind) << ": " << error.message << "\n";
}

constexpr const char* k_service_xml = R"(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
</node>)";

void never_answer(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant*, GDBusMethodInvocation*, gpointer) {}

// Calls to an object registered on the default main context are queued there; that
// context never runs here, so every call waits for its caller's time-out.
int stall() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::cerr << "stall: " << error->message << "\n";
        return 2;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(k_service_xml, &error);
    if (node == nullptr) {
        std::cerr << "stall: " << error->message << "\n";
        return 2;
    }
    static const GDBusInterfaceVTable vtable = {never_answer, nullptr, nullptr, {}};
    if (g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0],
                                          &vtable, nullptr, nullptr, &error) == 0) {
        std::cerr << "stall: " << error->message << "\n";
        return 2;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        std::cerr << "stall: " << error->message << "\n";
        return 2;
    }
    std::cout << "ready" << std::endl;
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string op = argc > 1 ? argv[1] : "";
    if (op == "stall") {
        return stall();
    }
    if (argc < 5 || (op == "write" && argc < 6)) {
        std::cerr << "usage: platform_secret_probe write|read|remove DEADLINE_MS SERVICE USER "
                     "[SECRET] | stall\n";
        return 2;
    }
    zolvantia::platform::SecretServiceStore store(
        {.deadline = std::chrono::milliseconds(std::atoi(argv[2]))});
    const std::string_view service = argv[3];
    const std::string_view user = argv[4];
    if (op == "write") {
        auto written = store.write(service, user, argv[5]);
        if (!written) {
            print_error(written.error());
        } else {
            std::cout << "probe: ok\n";
        }
    } else if (op == "read") {
        auto text = store.read(service, user);
        if (!text) {
            print_error(text.error());
        } else if (!*text) {
            std::cout << "probe: not-found\n";
        } else {
            std::cout << "probe: found " << **text << "\n";
        }
    } else if (op == "remove") {
        auto removed = store.remove(service, user);
        if (!removed) {
            print_error(removed.error());
        } else {
            std::cout << "probe: " << (*removed == RemoveOutcome::removed ? "removed" : "not-found")
                      << "\n";
        }
    } else {
        std::cerr << "unknown operation " << op << "\n";
        return 2;
    }
    return 0;
}
