#include "platform/ServiceManager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

namespace velmoria::platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Quiet for this long after a manager that did not answer in time: every question would wait again.
constexpr std::chrono::seconds kQuietAfterTimeout{60};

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
    const std::string path = managerSocket();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    GError* raw = nullptr;
    const auto connection = connect(path, &raw);
    std::optional<pid_t> pid;
    if (connection) pid = ask(connection.get(), unit, &raw);
    const ErrorPtr error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      quietUntil_ = std::chrono::steady_clock::now() + kQuietAfterTimeout;
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return pid;
  }

 private:
  ObjectPtr<GDBusConnection> connect(const std::string& path, GError** error) const {
    const ObjectPtr<GSocketClient> client(g_socket_client_new());
    // Whole seconds: it bounds the connection's own reads and writes, the handshake's among them.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout_).count();
    g_socket_client_set_timeout(client.get(), static_cast<guint>(seconds > 0 ? seconds : 1));
    const ObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
    const ObjectPtr<GSocketConnection> socket(
        g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, error));
    if (!socket) return nullptr;
    return ObjectPtr<GDBusConnection>(g_dbus_connection_new_sync(
        G_IO_STREAM(socket.get()), nullptr, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, nullptr, error));
  }

  // Two round trips: the unit's object, then its main process.
  std::optional<pid_t> ask(GDBusConnection* connection, const std::string& unit, GError** error) const {
    const int ms = static_cast<int>(timeout_.count());
    const VariantPtr object(g_dbus_connection_call_sync(
        connection, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "GetUnit",
        g_variant_new("(s)", unit.c_str()), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, ms, nullptr, error));
    if (!object) return std::nullopt;
    const gchar* objectPath = nullptr;
    g_variant_get(object.get(), "(&o)", &objectPath);
    const VariantPtr reply(
        g_dbus_connection_call_sync(connection, nullptr, objectPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.freedesktop.systemd1.Service", "ExecMainPID"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, ms, nullptr, error));
    if (!reply) return std::nullopt;
    GVariant* raw = nullptr;
    g_variant_get(reply.get(), "(v)", &raw);
    const VariantPtr value(raw);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    const guint32 pid = g_variant_get_uint32(value.get());
    if (pid == 0 || pid > static_cast<guint32>(INT32_MAX)) return std::nullopt;
    return static_cast<pid_t>(pid);
  }

  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point quietUntil_{};
};

}  // namespace

std::shared_ptr<ServiceManager> userServiceManager(std::chrono::milliseconds timeout) {
  return std::make_shared<SystemdUserManager>(timeout);
}

}  // namespace velmoria::platform
