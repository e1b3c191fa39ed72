// The filter on real traffic: run as root inside private network namespaces the tests make; elsewhere
// each test skips with one line saying why.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../TestData.hpp"
#include "Command.hpp"
#include "NetworkNamespaces.hpp"
#include "TestServers.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/RealAppTurn.hpp"
#include "testsupport/TestCertificateAuthority.hpp"

namespace velmoria::filter::live {
namespace {

using namespace std::chrono_literals;

// Takes the executable under test from VELMORIA_FILTER_EXECUTABLE when that is set, and otherwise
// from FILTER_EXECUTABLE_FALLBACK.
std::string filterExecutable() {
  const char* executable = std::getenv("VELMORIA_FILTER_EXECUTABLE");
  return executable != nullptr ? executable : FILTER_EXECUTABLE_FALLBACK;
}

using testsupport::eventually;

// Each test gets a fresh client/server namespace pair and a temporary folder. The folder holds the
// test authority, a server certificate for the example names, the configuration, the status file
// and the daemon log. The daemon runs in the client namespace.
class LiveFilterTest : public ::testing::Test {
 protected:
  std::filesystem::path folder;
  std::optional<NamespacePair> namespaces;
  // Set only once startDaemon has run. TearDown kills the daemon before the namespaces it lives in
  // are removed.
  std::optional<BackgroundProcess> daemon;

  void SetUp() override {
    std::string whyNot;
    auto made = NamespacePair::make(whyNot);
    // NamespacePair::make reports in whyNot why it could not make the namespaces, and the test
    // then skips instead of failing.
    if (!made) GTEST_SKIP() << "live filter test skipped: " << whyNot;
    namespaces.emplace(std::move(*made));
    if (!namespaces) GTEST_SKIP() << "live filter test skipped: " << whyNot;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char name[] = "/tmp/velmoria-live-XXXXXX";
    folder = ::mkdtemp(name);
    const testsupport::TestCertificateAuthority authority("velmoria test authority");
    // One certificate covers the plain names plus a wildcard for blocked.example subdomains.
    // Allowed and blocked names alike therefore complete TLS against the test server unless the
    // filter steps in.
    const auto identity = authority.issue({"blocked.example", "*.blocked.example", "allowed.example", "other.example"});
    std::ofstream(authorityCert()) << authority.certificatePem();
    std::ofstream(cert()) << identity.certificatePem;
    std::ofstream(key()) << identity.privateKeyPem;
  }

  // Order matters: the daemon is killed before its namespaces go, and the folder is removed last.
  // An empty folder means SetUp skipped before making one.
  void TearDown() override {
    if (daemon) daemon->stop(SIGKILL);
    daemon.reset();
    namespaces.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  std::filesystem::path authorityCert() const { return folder / "authority.pem"; }
  std::filesystem::path cert() const { return folder / "cert.pem"; }
  std::filesystem::path key() const { return folder / "key.pem"; }
  std::filesystem::path configuration() const { return folder / "network-extension.json"; }
  std::filesystem::path daemonLog() const { return folder / "daemon.log"; }
  std::string status() const { return readFile(folder / "network-extension.json.status"); }

  // In the app's layout, replaced by a rename as the app does.
  void configure(bool enabled, const std::vector<std::string>& domains) {
    // The tests switch the enabled flag and the blocked-domains list inside this structure.
    const nlohmann::json preferences{{"filterConfiguration",
                                      {{"enabled", enabled},
                                       {"localizedDescription", "velmoria Web Filter"},
                                       {"providerConfiguration",
                                        {{"filterSockets", true},
                                         {"filterPackets", false},
                                         {"vendorConfiguration", {{"mac.blockedDomains", domains}}}}}}}};
    std::ofstream(folder / "next.json") << preferences.dump();
    // The daemon watching the file sees either the old content or the whole new content, never a
    // partly written file, because rename replaces the target in one step.
    std::filesystem::rename(folder / "next.json", configuration());
  }

  // Prefixes the command with ip netns exec so it runs in the client namespace. argv is taken by
  // value, so the caller's vector stays untouched.
  std::vector<std::string> inClient(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", namespaces->client()});
    return argv;
  }

  // Held by a running daemon.
  bool statusLocked() const {
    const int fd = ::open((folder / "network-extension.json.status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A non-blocking shared lock fails with EWOULDBLOCK only while another process holds the file
    // exclusively. That is how a live daemon is told apart from a stale file. A missing file or a
    // granted lock counts as not held.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
  }

  void startDaemon(bool expectEnforcing) {
    // What a killed daemon wrote stays there until the next one takes over.
    std::filesystem::remove(folder / "network-extension.json.status");
    daemon.emplace(inClient({filterExecutable(), "--config", configuration().string()}), daemonLog());
    const auto wanted = expectEnforcing ? "enforcing" : "idle";
    // Waits until the lock is held and the status starts with enforcing or idle, so the daemon is
    // up and has read the configuration. On timeout the daemon's log is printed.
    ASSERT_TRUE(eventually([&] { return statusLocked() && status().starts_with(wanted); })) << readFile(daemonLog());
  }

  int tables() const {
    const auto listed = runCommand(inClient({"nft", "list", "tables"}));
    int count = 0;
    // Counts occurrences of the table name in nft's listing, stepping one past each hit so the
    // same match is not counted twice.
    for (std::size_t at = 0; (at = listed.output.find("table inet velmoria", at)) != std::string::npos; ++at) ++count;
    return count;
  }

  // --resolve pins the name to the given address, so the SNI carries the name while the connection
  // reaches the test server. Callers pass IPv6 addresses in brackets.
  CommandResult curl(const std::string& name, const std::string& address) const {
    return runCommand(inClient({"curl", "-sS", "--max-time", "5", "--cacert", authorityCert().string(), "--resolve",
                                name + ":443:" + address, "https://" + name + "/"}));
  }

  // openssl s_client sends the name as SNI and checks the server certificate against the test
  // authority.
  CommandResult sClient(const std::string& name) const {
    return runCommand(inClient({"openssl", "s_client", "-connect", std::string(NamespacePair::serverV4) + ":443",
                                "-servername", name, "-CAfile", authorityCert().string(), "-verify_return_error"}));
  }

  // Polls the daemon's log for up to a second, since the daemon writes it from its own process.
  bool logged(const std::string& line) const {
    return eventually([&] { return readFile(daemonLog()).find(line) != std::string::npos; }, 1000ms);
  }
};

void expectReset(const CommandResult& result, const std::string& what) {
  // A blocked connection must fail within 2 s, well under curl's 5 s limit, and its output must
  // show some form of abort or reset.
  EXPECT_NE(result.status, 0) << what << " got through: " << result.output;
  EXPECT_LT(result.elapsed, 2s) << what;
  EXPECT_TRUE(result.output.find("abort") != std::string::npos || result.output.find("reset") != std::string::npos ||
              result.output.find("errno=103") != std::string::npos ||
              result.output.find("errno=104") != std::string::npos)
      << what << ": " << result.output;
}

TEST_F(LiveFilterTest, BlockedNamesFailAtOnceWithAResetWhileOtherNamesPass) {
  SlowTlsServer server(namespaces->server(), {NamespacePair::serverV4, NamespacePair::serverV6}, cert(), key());
  // "allowed.example" merely ends like an entry: it passes.
  configure(true, {"blocked.example", "notallowed.example"});
  startDaemon(true);

  for (const auto* name : {"allowed.example", "other.example"}) {
    const auto passed = curl(name, NamespacePair::serverV4);
    EXPECT_EQ(passed.status, 0) << name << ": " << passed.output;
    EXPECT_EQ(passed.output, "ok") << name;
  }
  expectReset(curl("blocked.example", NamespacePair::serverV4), "blocked.example");
  // A subdomain of a listed name is blocked as well.
  expectReset(curl("shop.blocked.example", NamespacePair::serverV4), "a subdomain");
  expectReset(curl("blocked.example", std::string("[") + NamespacePair::serverV6 + "]"), "blocked.example over IPv6");
  const auto allowedV6 = curl("allowed.example", std::string("[") + NamespacePair::serverV6 + "]");
  EXPECT_EQ(allowedV6.output, "ok");

  // A mixed-case name with a www prefix is still matched, and the log below shows it lower-cased.
  expectReset(sClient("WWW.Blocked.Example"), "openssl s_client");
  EXPECT_EQ(sClient("allowed.example").status, 0);

  // The log names each blocked SNI. The enforced drop lines name the flow by protocol, server
  // address and port, followed by the name.
  EXPECT_TRUE(logged("blocked shop.blocked.example\n"));
  EXPECT_TRUE(logged("enforced drop tcp 127.30.0.2:443 shop.blocked.example\n"));
  EXPECT_TRUE(logged(std::string("enforced drop tcp [") + NamespacePair::serverV6 + "]:443 blocked.example\n"));
  EXPECT_TRUE(logged("blocked www.blocked.example\n"));
}

// The first "chromium" on PATH, if the machine has one.
std::optional<std::filesystem::path> chromiumOnPath() {
  const char* path = std::getenv("PATH");
  // With PATH unset the search list is empty, and the function returns nullopt.
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const auto colon = folders.find(':');
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, colon)) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // After the last folder, find returns npos and the view is emptied, which ends the loop.
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return std::nullopt;
}

TEST_F(LiveFilterTest, HeadlessChromiumCannotOpenABlockedSite) {
  const auto chromium = chromiumOnPath();
  if (!chromium) GTEST_SKIP() << "headless Chromium test skipped: no chromium on PATH";
  const testsupport::RealAppTurn turn;
  SlowTlsServer server(namespaces->server(), {NamespacePair::serverV4}, cert(), key());
  configure(true, {"blocked.example"});
  startDaemon(true);
  // The page's text, or Chromium's error page when the connection failed.
  const auto open = [&](const std::string& name) {
    // --host-resolver-rules maps the name to the server, as --resolve does for curl.
    // --ignore-certificate-errors keeps a refusal by the filter apart from a certificate failure.
    // The 60 s limit leaves room for Chromium to start.
    return runCommand(inClient({chromium->string(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + (folder / "chromium").string(),
                                "--host-resolver-rules=MAP " + name + " " + NamespacePair::serverV4,
                                "--ignore-certificate-errors", "--dump-dom", "https://" + name + "/"}),
                      std::chrono::seconds(60));
  };
  const auto allowed = open("allowed.example");
  // --dump-dom prints the page, so the server's ok body shows up as >ok<.
  EXPECT_NE(allowed.output.find(">ok<"), std::string::npos) << allowed.output;
  const auto blocked = open("blocked.example");
  EXPECT_EQ(blocked.output.find(">ok<"), std::string::npos) << blocked.output;
  // The socket destroyed under the handshake reads as aborted, a reset from the rules as reset.
  EXPECT_TRUE(blocked.output.find("net::ERR_CONNECTION_ABORTED") != std::string::npos ||
              blocked.output.find("net::ERR_CONNECTION_RESET") != std::string::npos)
      << blocked.output;
  EXPECT_TRUE(logged("enforced drop tcp 127.30.0.2:443 blocked.example\n")) << readFile(daemonLog());
}

// Sends the hello in two segments and says what the client saw next.
std::string sendSplitHello(const std::string& ns, const std::vector<std::uint8_t>& hello) {
  // socketIn gives a TCP socket to the server's port 443, opened from inside the namespace ns. The
  // hello must be longer than 60 bytes.
  const int fd = socketIn(ns, SOCK_STREAM, NamespacePair::serverV4, 443);
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  static_cast<void>(::send(fd, hello.data(), 60, MSG_NOSIGNAL));
  std::this_thread::sleep_for(100ms);
  static_cast<void>(::send(fd, hello.data() + 60, hello.size() - 60, MSG_NOSIGNAL));
  pollfd answer{fd, POLLIN, 0};
  std::string seen = "nothing";
  // Waits up to 2 s for the first byte. Data means an answer, zero bytes an orderly close,
  // ECONNABORTED or ECONNRESET a reset, and silence leaves "nothing".
  if (::poll(&answer, 1, 2000) == 1) {
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, 0);
    // errno is saved right after recv, before any other call can change it.
    const int error = errno;
    seen = n > 0                                          ? "an answer"
           : n == 0                                       ? "the end"
           : error == ECONNABORTED || error == ECONNRESET ? "a reset"
                                                          : "an error";
  }
  ::close(fd);
  return seen;
}

TEST_F(LiveFilterTest, ASplitClientHelloIsJudgedOnItsAssembledBytes) {
  SlowTlsServer server(namespaces->server(), {NamespacePair::serverV4}, cert(), key());
  configure(true, {"blocked.example"});
  startDaemon(true);
  // The Chromium hello carries a blocked subdomain, as the log line below shows, and must be reset
  // even though it arrives in two parts. The OpenSSL TLS 1.2 hello must get an answer.
  EXPECT_EQ(sendSplitHello(namespaces->client(), testing::readTestData("hello-chromium.bin")), "a reset");
  EXPECT_TRUE(logged("blocked www.shop.blocked.example\n"));
  EXPECT_EQ(sendSplitHello(namespaces->client(), testing::readTestData("hello-openssl-tls12.bin")), "an answer");
}

// Connects from a fixed source port, as a client that reuses a port does, sends `hello` if given and
// says how the connection ended within 2 s.
std::string connectFromPort(const std::string& ns, unsigned short sourcePort, const std::vector<std::uint8_t>& hello) {
  // Runs on a thread of its own, so enterNamespace acts on a thread that ends right afterwards
  // rather than on the test's thread.
  return std::async(
             std::launch::async,
             [&] {
               enterNamespace(ns);
               const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
               const int yes = 1;
               ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
               sockaddr_in local{};
               local.sin_family = AF_INET;
               local.sin_port = htons(sourcePort);
               ::inet_pton(AF_INET, NamespacePair::clientV4, &local.sin_addr);
               sockaddr_in server{};
               server.sin_family = AF_INET;
               server.sin_port = htons(443);
               ::inet_pton(AF_INET, NamespacePair::serverV4, &server.sin_addr);
               std::string seen = "nothing";
               if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                 seen = std::string("no bind: ") + std::strerror(errno);
               } else {
                 // The socket is non-blocking, so connect returns at once and poll waits up to 2 s
                 // for writability. SO_ERROR then tells refused, another error or connected apart.
                 static_cast<void>(::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server));
                 pollfd connected{fd, POLLOUT, 0};
                 int error = 0;
                 socklen_t length = sizeof error;
                 if (::poll(&connected, 1, 2000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0) {
                   seen = error == ECONNREFUSED ? "refused" : error != 0 ? std::strerror(error) : "connected";
                 }
                 if (seen == "connected" && !hello.empty()) {
                   static_cast<void>(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL));
                   pollfd answer{fd, POLLIN, 0};
                   seen = "no answer";
                   if (::poll(&answer, 1, 2000) == 1) {
                     char byte = 0;
                     const auto n = ::recv(fd, &byte, 1, 0);
                     // Unlike sendSplitHello, this treats any recv error as a reset.
                     seen = n > 0 ? "an answer" : n == 0 ? "the end" : "a reset";
                   }
                 }
               }
               ::close(fd);
               return seen;
             })
      .get();
}

TEST_F(LiveFilterTest, AConnectReusingABlockedFlowsPortsFailsAtOnce) {
  SlowTlsServer server(namespaces->server(), {NamespacePair::serverV4}, cert(), key());
  configure(true, {"blocked.example"});
  startDaemon(true);
  // A fixed source port makes the second connect reuse exactly the blocked flow's ports.
  constexpr unsigned short port = 40123;
  EXPECT_EQ(connectFromPort(namespaces->client(), port, testing::readTestData("hello-chromium.bin")), "a reset");
  ASSERT_TRUE(logged("enforced drop tcp 127.30.0.2:443 www.shop.blocked.example\n"));
  // The blocked flow's ports stay in the drop set for a while: a new connect on them is refused
  // rather than left resending its SYN.
  EXPECT_EQ(connectFromPort(namespaces->client(), port, {}), "refused");
}

// Sends datagrams on one connected socket, calling `afterFirst` once the first has left, and says whether
// the kernel reported the port unreachable.
bool sendDatagrams(const std::string& ns, int count, const std::function<void()>& afterFirst = {}) {
  // Every send is checked because on a connected UDP socket the kernel reports an earlier
  // port-unreachable as ECONNREFUSED from a later send.
  const int fd = socketIn(ns, SOCK_DGRAM, NamespacePair::serverV4, 443);
  bool refused = false;
  const std::vector<std::uint8_t> initial(1200, 0xC3);
  for (int i = 0; i < count; ++i) {
    if (::send(fd, initial.data(), initial.size(), 0) < 0 && errno == ECONNREFUSED) refused = true;
    if (i == 0 && afterFirst) afterFirst();
    std::this_thread::sleep_for(20ms);
  }
  ::close(fd);
  return refused;
}

TEST_F(LiveFilterTest, UdpTo443IsDroppedWhileTheListHoldsAnything) {
  UdpSink sink(namespaces->server(), NamespacePair::serverV4);
  configure(true, {"blocked.example"});
  startDaemon(true);
  // The first datagram leaves before the verdict; none after it. The rest wait for the verdict, so that a
  // daemon slowed down (by a sanitizer, a loaded machine) does not let a second one through first.
  const auto waitForTheVerdict = [&] { EXPECT_TRUE(logged("enforced drop udp 127.30.0.2:443 -\n")); };
  EXPECT_TRUE(sendDatagrams(namespaces->client(), 10, waitForTheVerdict));
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(sink.received(), 1);
  EXPECT_TRUE(logged("drop UDP/443 (QUIC) \xE2\x86\x92 TCP-Fallback erzwingen\n"));

  // Counts from the current total. Once the list is empty, all ten later datagrams must arrive and
  // none may be refused.
  const int before = sink.received();
  configure(true, {});
  // Waits for the daemon to apply the empty list before sending.
  ASSERT_TRUE(logged("startFilter blocklistCount=0\n"));
  EXPECT_FALSE(sendDatagrams(namespaces->client(), 10));
  EXPECT_TRUE(eventually([&] { return sink.received() == before + 10; }, 1000ms)) << sink.received();
}

TEST_F(LiveFilterTest, TheTableLivesWhileTheConfigurationIsEnabledAndNoLonger) {
  configure(false, {"blocked.example"});
  startDaemon(false);
  // While the configuration is disabled, the daemon stays idle and creates no table.
  EXPECT_EQ(tables(), 0);

  configure(true, {"blocked.example"});
  ASSERT_TRUE(eventually([&] { return status().starts_with("enforcing"); }));
  EXPECT_EQ(tables(), 1);
  configure(false, {"blocked.example"});
  // Disabling removes the table within a second and returns the status to idle.
  EXPECT_TRUE(eventually([&] { return tables() == 0; }, 1000ms));
  EXPECT_TRUE(status().starts_with("idle"));

  // Killed outright, the daemon leaves its table; the next one starts from a fresh, empty one.
  configure(true, {"blocked.example"});
  ASSERT_TRUE(eventually([&] { return status().starts_with("enforcing"); }));
  SlowTlsServer server(namespaces->server(), {NamespacePair::serverV4}, cert(), key());
  expectReset(curl("blocked.example", NamespacePair::serverV4), "blocked.example");
  // stop reports a process killed by a signal as 128 plus the signal number, as the test expects
  // for SIGKILL.
  EXPECT_EQ(daemon->stop(SIGKILL), 128 + SIGKILL);
  // The killed daemon leaves its table behind. The next daemon keeps a single table, and its tcp4
  // set must list no elements left from the blocked flow above.
  EXPECT_EQ(tables(), 1);
  startDaemon(true);
  EXPECT_EQ(tables(), 1);
  const auto set = runCommand(inClient({"nft", "list", "set", "inet", "velmoria", "tcp4"}));
  EXPECT_EQ(set.output.find("elements"), std::string::npos) << set.output;

  // SIGTERM lets the daemon stop by itself: exit status 0, the table removed and stopFilter
  // logged.
  EXPECT_EQ(daemon->stop(SIGTERM), 0);
  EXPECT_EQ(tables(), 0);
  EXPECT_TRUE(logged("stopFilter reason=1\n"));
}

TEST_F(LiveFilterTest, ASecondDaemonInTheSameNamespaceRefusesToRun) {
  configure(false, {});
  startDaemon(false);
  // A second daemon in the same namespace, even with a different configuration file, must exit
  // with status 75 and say why.
  const auto second = runCommand(inClient({filterExecutable(), "--config", (folder / "other.json").string()}));
  EXPECT_EQ(second.status, 75) << second.output;
  EXPECT_NE(second.output.find("another velmoria-filter runs in this network namespace"), std::string::npos);
}

}  // namespace
}  // namespace velmoria::filter::live
