/*
 * Finds the main process of a systemd user unit by asking the user's service manager over D-Bus.
 * userServiceManager hands out a SystemdUserManager. Its mainProcess tries the session bus named
 * in the environment first, then the manager's private socket under the runtime folder. Each
 * attempt opens its own connection, makes the two calls of mainProcessOver and closes it. A
 * timed-out attempt starts a 60-second quiet window in which mainProcess returns nothing without
 * asking.
 */
#include "platform/ServiceManager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include <gio/gio.h>

#include "GLibPointers.hpp"

namespace velmoria::platform {
namespace {

using detail::ErrorPtr;
using detail::ObjectPtr;
using detail::VariantPtr;

// Quiet for this long after a manager that did not answer in time: every question would wait again.
constexpr std::chrono::seconds kQuietAfterTimeout{60};

// The manager's private socket. Without an absolute XDG_RUNTIME_DIR the per-user runtime folder is
// assumed, so uid 1000 gives /run/user/1000/systemd/private.
std::string managerSocket() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder =
      runtime && *runtime == '/' ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
  return folder + "/systemd/private";
}

class SystemdUserManager final : public ServiceManager {
 public:
  explicit SystemdUserManager(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::optional<pid_t> mainProcess(const std::string& unit) override {
    if (std::chrono::steady_clock::now() < quietUntil_) return std::nullopt;
    // The session bus first, where it is known by name; then its own socket, which needs no bus.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An autolaunch: address is skipped, and a bus that yields no pid still leaves the socket to
    // try. A timeout on the bus sets the quiet window, but that is checked only on the next call,
    // so this call still tries the socket.
    if (bus && *bus && std::string_view(bus).substr(0, 11) != "autolaunch:") {
      if (const auto pid = ask(bus, true, unit)) return pid;
    }
    const std::string path = managerSocket();
    struct stat st {};
    // With no socket there, the answer is nothing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    // The path is escaped so that characters special in a D-Bus address survive inside unix:path=.
    gchar* escaped = g_dbus_address_escape_value(path.c_str());
    const std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return ask(address, false, unit);
  }

 private:
  // Connecting and both calls fill the same error, so whichever step failed decides the quiet
  // window. Any error other than a timeout leaves the window as it was.
  std::optional<pid_t> ask(const std::string& address, bool bus, const std::string& unit) {
    GError* raw = nullptr;
    std::optional<pid_t> pid;
    if (const auto connection = connect(address, bus, &raw)) {
      pid = mainProcessOver(connection.get(), bus ? "org.freedesktop.systemd1" : nullptr, unit, &raw);
      g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
    const ErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      quietUntil_ = std::chrono::steady_clock::now() + kQuietAfterTimeout;
    return pid;
  }

  ObjectPtr<GDBusConnection> connect(const std::string& address, bool bus, GError** error) const {
    const ObjectPtr<GIOStream> stream(g_dbus_address_get_stream_sync(address.c_str(), nullptr, nullptr, error));
    if (!stream) return nullptr;
    if (G_IS_SOCKET_CONNECTION(stream.get())) {
      // Whole seconds: it bounds the handshake's reads and writes, which take no timeout of their own.
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout_).count();
      // A timeout below a second rounds up: 1500 ms gives 2 s, and 0 ms still gives 1 s.
      g_socket_set_timeout(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream.get())),
                           static_cast<guint>(seconds > 0 ? seconds : 1));
    }
    // Over a bus the connection registers with the daemon and each call names the manager. Over
    // the private socket the peer is the manager itself, so no destination is given.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         (bus ? G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION : 0));
    return ObjectPtr<GDBusConnection>(
        g_dbus_connection_new_sync(stream.get(), nullptr, flags, nullptr, nullptr, error));
  }

  // Two round trips: the unit's object, then its main process. A bus starts no manager for the question.
  std::optional<pid_t> mainProcessOver(GDBusConnection* connection, const char* destination, const std::string& unit,
                                       GError** error) const {
    const int ms = static_cast<int>(timeout_.count());
    const auto call = [&](const char* object, const char* interface, const char* method, GVariant* arguments,
                          const GVariantType* replyType) {
      return VariantPtr(g_dbus_connection_call_sync(connection, destination, object, interface, method, arguments,
                                                    replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, ms, nullptr, error));
    };
    const auto object = call("/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "GetUnit",
                             g_variant_new("(s)", unit.c_str()), G_VARIANT_TYPE("(o)"));
    if (!object) return std::nullopt;
    const gchar* objectPath = nullptr;
    g_variant_get(object.get(), "(&o)", &objectPath);
    const auto reply =
        call(objectPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.freedesktop.systemd1.Service", "ExecMainPID"), G_VARIANT_TYPE("(v)"));
    if (!reply) return std::nullopt;
    GVariant* raw = nullptr;
    g_variant_get(reply.get(), "(v)", &raw);
    const VariantPtr value(raw);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    const guint32 pid = g_variant_get_uint32(value.get());
    // ExecMainPID is 0 when the service has no main process, and values above INT32_MAX would not
    // fit a pid_t.
    if (pid == 0 || pid > static_cast<guint32>(INT32_MAX)) return std::nullopt;
    return static_cast<pid_t>(pid);
  }

  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point quietUntil_{};
};

}  // namespace

// Each call makes a fresh manager with its own quiet window.
std::shared_ptr<ServiceManager> userServiceManager(std::chrono::milliseconds timeout) {
  return std::make_shared<SystemdUserManager>(timeout);
}

}  // namespace velmoria::platform
