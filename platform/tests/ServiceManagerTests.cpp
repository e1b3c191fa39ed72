// The user's systemd asked on its own socket: here a peer of the test's own, answering as the manager does.
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/ServiceManager.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace {

// Introspection data for the three served interfaces. accept takes them by index: 0 is the bus
// greeting, 1 the manager's GetUnit and 2 a service's ExecMainPID. Their order here must stay as
// it is.
constexpr const char* kInterfaces = R"(<node>
  <interface name="org.freedesktop.DBus"><method name="Hello"><arg type="s" direction="out"/></method></interface>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="GetUnit"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.systemd1.Service"><property name="ExecMainPID" type="u" access="read"/></interface>
</node>)";

// Serves `mains` (unit name to main pid) at <runtime>/systemd/private from a main loop of its own, answering
// a bus client's greeting as a bus would.
class FakeUserManager {
 public:
  // The server is made and run on a thread of its own, with the new context pushed as that
  // thread's default so the callbacks run there. The constructor blocks on started_ until the
  // server has started, so a client made right after it finds the socket listening.
  FakeUserManager(const std::filesystem::path& runtime, std::map<std::string, guint32> mains)
      : mains_(std::move(mains)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::filesystem::create_directories(runtime / "systemd");
    const std::string address = "unix:path=" + (runtime / "systemd/private").string();
    thread_ = std::thread([this, address] {
      g_main_context_push_thread_default(context_);
      gchar* guid = g_dbus_generate_guid();
      server_ = g_dbus_server_new_sync(address.c_str(), G_DBUS_SERVER_FLAGS_NONE, guid, nullptr, nullptr, nullptr);
      g_free(guid);
      g_signal_connect(server_, "new-connection", G_CALLBACK(&FakeUserManager::accept), this);
      g_dbus_server_start(server_);
      started_.test_and_set();
      started_.notify_all();
      g_main_loop_run(loop_);
      g_dbus_server_stop(server_);
      g_object_unref(server_);
      for (GDBusConnection* connection : connections_) g_object_unref(connection);
      g_main_context_pop_thread_default(context_);
    });
    started_.wait(false);
  }
  // Quitting the loop lets the thread stop the server and drop its connections first. Only after
  // the join are the loop, context and node info released, since the thread still uses them until
  // then.
  ~FakeUserManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_node_info_unref(info_);
  }

 private:
  // Each connection is kept with a reference of its own, dropped once the loop ends. The bus and
  // manager objects go on it, plus one service object per unit at /u<n>, where n is the unit's
  // position in the map's sorted order.
  static gboolean accept(GDBusServer*, GDBusConnection* connection, gpointer self) {
    auto* manager = static_cast<FakeUserManager*>(self);
    manager->connections_.push_back(G_DBUS_CONNECTION(g_object_ref(connection)));
    static const GDBusInterfaceVTable calls{&FakeUserManager::call, nullptr, nullptr, {}};
    static const GDBusInterfaceVTable properties{nullptr, &FakeUserManager::property, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/DBus", manager->info_->interfaces[0], &calls, self,
                                      nullptr, nullptr);
    g_dbus_connection_register_object(connection, "/org/freedesktop/systemd1", manager->info_->interfaces[1], &calls,
                                      self, nullptr, nullptr);
    for (std::size_t n = 0; n < manager->mains_.size(); ++n) {
      g_dbus_connection_register_object(connection, ("/u" + std::to_string(n)).c_str(), manager->info_->interfaces[2],
                                        &properties, self, nullptr, nullptr);
    }
    return TRUE;
  }
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string(method) == "Hello") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", ":1.1"));
      return;
    }
    const gchar* name = nullptr;
    g_variant_get(parameters, "(&s)", &name);
    const auto& mains = static_cast<FakeUserManager*>(self)->mains_;
    const auto it = mains.find(name);
    if (it == mains.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.systemd1.NoSuchUnit", "not loaded");
      return;
    }
    const std::string path = "/u" + std::to_string(std::distance(mains.begin(), it));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  }
  // path + 2 skips the "/u", so "/u1" reads the pid of the second unit in map order, the same
  // numbering GetUnit hands out.
  static GVariant* property(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GError**,
                            gpointer self) {
    const auto& mains = static_cast<FakeUserManager*>(self)->mains_;
    return g_variant_new_uint32(std::next(mains.begin(), std::stol(path + 2))->second);
  }

  std::map<std::string, guint32> mains_;
  GDBusNodeInfo* info_ = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusServer* server_ = nullptr;
  std::vector<GDBusConnection*> connections_;
  // Set once by the server thread and waited on by the constructor.
  std::atomic_flag started_;
  std::thread thread_;
};

// Asked on the session bus or, with none, on the manager's own socket.
TEST(UserServiceManager, TellsAServicesMainProcessAndNothingItCannotTell) {
  // With a bus, the socket lies in a separate folder that only DBUS_SESSION_BUS_ADDRESS names.
  // Without one, that variable is unset and the socket is at XDG_RUNTIME_DIR/systemd/private,
  // where the manager's own socket is looked for.
  for (const bool bus : {true, false}) {
    const velmoria::testsupport::ScratchFolder runtime("runtime"), served("served");
    const auto socket = (bus ? served : runtime).path();
    const velmoria::testsupport::ScopedEnvironment env("XDG_RUNTIME_DIR", runtime.path().string());
    const velmoria::testsupport::ScopedEnvironment address(
        "DBUS_SESSION_BUS_ADDRESS",
        bus ? std::optional("unix:path=" + (socket / "systemd/private").string()) : std::nullopt);
    const auto services = velmoria::platform::userServiceManager();
    // Asked before the fake manager exists, so nothing answers at the socket yet.
    EXPECT_EQ(services->mainProcess("app-org.kde.konsole@0a1b.service"), std::nullopt) << "no manager";
    const FakeUserManager manager(socket,
                                  {{"app-org.kde.konsole@0a1b.service", 4242}, {"app-org.kde.kate@9f.service", 0}});
    EXPECT_EQ(services->mainProcess("app-org.kde.konsole@0a1b.service"), 4242) << "on the bus: " << bus;
    // Kate's main pid of 0 is expected to come back as no process at all.
    EXPECT_EQ(services->mainProcess("app-org.kde.kate@9f.service"), std::nullopt) << "a service with no process";
    EXPECT_EQ(services->mainProcess("app-org.kde.dolphin@77.service"), std::nullopt) << "a unit it has not loaded";
  }
}

}  // namespace
