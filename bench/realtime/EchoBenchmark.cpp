// Loopback echo through the fake backend's echo route, one message in flight at a time:
// - URLSessionWebSocket: one process-wide I/O thread; each echo reaches the waiting benchmark thread
//   through a stream, counted in a read backlog, as the realtime client's messages reach its message loop.
// - AsyncBeastIoThread, the reference for that design: an asynchronous Beast client whose context runs on
//   a thread of its own; the caller posts each write there and sleeps until the echo's handler wakes it.
// - The floors, with no thread hop at all: a bare synchronous Beast client, and an asynchronous one whose
//   context runs on the benchmark thread.
// The round-trip percentiles are counters, and so is the CPU time the client's side spent per message
// (the benchmark thread's plus, where there is one, its I/O thread's; the fake server's threads are the
// peer's and left out). The argument "busy" 1 runs the same echo with a busy loop on every core, started
// and ended by the benchmark.
//
// BM_EchoAfterALoopEnds: a consumer thread echoes through one socket's stream and is stopped; what comes
// right after (an echo on another socket, or a new connection) is timed, against the same with no loop run
// before (loop:0), and a connection also beside the floor BM_ConnectBareBeast (the fake server is slow to
// take a connection now and then, whoever connects).
//
// BM_ReadBacklogHold: the counting alone, a message's hold taken and let go.
//
// BM_SteadyTraffic: many sockets, each with a consumer thread of its own waiting on a stream, and one
// thread sending a frame to every socket each millisecond; it reports the client side's CPU time as a
// share of one core.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "concurrency/AsyncStream.hpp"
#include "realtime/URLSessionWebSocket.hpp"
#include "realtime/transport/ReadBacklog.hpp"
#include "testsupport/FakeBackend.hpp"
#include "testsupport/FakeWebSockets.hpp"

namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using zirudeze::concurrency::AsyncStream;
using zirudeze::realtime::URLSessionWebSocket;
using zirudeze::realtime::WebSocketEvent;
using zirudeze::realtime::transport::ReadBacklog;

struct EchoServer {
  EchoServer() {
    velmoria::testsupport::WebSocketRouteOptions options;
    options.echo = true;
    options.keepFrames = false;
    sockets.route("/echo", options);
  }
  velmoria::testsupport::FakeBackend backend;
  velmoria::testsupport::FakeWebSockets sockets{backend};
};

EchoServer& server() {
  static EchoServer* const instance = new EchoServer();
  return *instance;
}

// One busy loop per core while it lives.
class BusyCores {
 public:
  explicit BusyCores(bool wanted) {
    if (!wanted) return;
    for (unsigned core = 0; core < std::max(1u, std::thread::hardware_concurrency()); ++core) {
      loops_.emplace_back([this] {
        while (!done_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~BusyCores() {
    done_.store(true, std::memory_order_relaxed);
    for (auto& loop : loops_) loop.join();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> loops_;
};

// Nanoseconds a thread of this process has run, from the scheduler's own count.
std::uint64_t threadCPU(const std::string& tid) {
  std::ifstream stat("/proc/self/task/" + tid + "/schedstat");
  std::uint64_t ran = 0;
  stat >> ran;
  return ran;
}

std::string ownTid() { return std::to_string(static_cast<long>(syscall(SYS_gettid))); }

// The realtime I/O thread, found by its name; empty before it started.
std::string ioThreadTid() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "realtime-io") return task.path().filename().string();
  }
  return {};
}

// How often a thread of this process has gone to sleep (each sleep is a wake-up later).
std::uint64_t threadSleeps(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
  }
  return 0;
}

// The CPU time and sleeps of the given threads together.
struct ClientCPU {
  explicit ClientCPU(std::vector<std::string> given) : tids(std::move(given)) {}
  std::pair<std::uint64_t, std::uint64_t> now() const {
    std::uint64_t ran = 0;
    std::uint64_t sleeps = 0;
    for (const auto& tid : tids) {
      ran += threadCPU(tid);
      sleeps += threadSleeps(tid);
    }
    return {ran, sleeps};
  }
  std::vector<std::string> tids;
};

void report(benchmark::State& state, std::vector<double>& roundTrips, std::size_t size,
            std::pair<std::uint64_t, std::uint64_t> client) {
  const auto [clientNanos, clientSleeps] = client;
  std::sort(roundTrips.begin(), roundTrips.end());
  const auto at = [&](double share) { return roundTrips[static_cast<std::size_t>(share * (roundTrips.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  const auto perMessage = [&](double total) { return total / static_cast<double>(state.iterations()); };
  state.counters["client_cpu_us"] = perMessage(static_cast<double>(clientNanos) / 1000.0);
  state.counters["client_sleeps"] = perMessage(static_cast<double>(clientSleeps));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

// Times `roundTrip` once per iteration, with a busy loop on every core where asked, and reports it
// with the CPU time and sleeps of the client's threads `tids`.
template <class RoundTrip>
void measureEcho(benchmark::State& state, std::size_t size, bool busy, std::vector<std::string> tids,
                 RoundTrip roundTrip) {
  std::vector<double> roundTrips;
  const ClientCPU cpu(std::move(tids));
  const BusyCores busyCores(busy);
  const auto before = cpu.now();
  for (auto _ : state) {
    const auto started = Clock::now();
    roundTrip();
    roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  const auto after = cpu.now();
  report(state, roundTrips, size, {after.first - before.first, after.second - before.second});
}

// A Beast client upgraded on the echo route.
void openEcho(websocket::stream<net::ip::tcp::socket>& ws) {
  net::ip::tcp::resolver resolver(ws.get_executor());
  net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(server().backend.port())));
  ws.next_layer().set_option(net::ip::tcp::no_delay(true));
  ws.auto_fragment(false);
  ws.handshake("127.0.0.1", "/echo");
  ws.text(true);
}

// Texts a socket echoes, taken in through a stream as the realtime client's message loop takes them: each
// counted in a read backlog from its arrival until it is taken (one at a time never pauses reading).
class Echoes {
 public:
  explicit Echoes(URLSessionWebSocket& socket) {
    auto [texts, continuation] = AsyncStream<Waiting>::makeStream();
    texts_.emplace(std::move(texts));
    const auto backlog = std::make_shared<ReadBacklog>([] {}, [] {});
    socket.setOnEvent([continuation = continuation, backlog](const WebSocketEvent& event) {
      if (const auto* text = event.asText())
        continuation.yield(Waiting{text->text, ReadBacklog::hold(backlog, text->text.size())});
      if (event.isClose()) continuation.finish();
    });
  }

  std::optional<std::string> roundTrip(URLSessionWebSocket& socket, const std::string& payload) {
    socket.send(payload);
    return next();
  }
  std::optional<std::string> next(std::stop_token stop = {}) {
    auto waiting = texts_->next(stop);
    return waiting ? std::optional(std::move(waiting->text)) : std::nullopt;
  }

 private:
  struct Waiting {
    std::string text;
    std::shared_ptr<void> hold;
  };
  std::optional<AsyncStream<Waiting>> texts_;
};

std::shared_ptr<URLSessionWebSocket> connectEcho() {
  return URLSessionWebSocket::connect(*velmoria::base::URL::parse(server().sockets.url("/echo")));
}

void BM_EchoURLSessionWebSocket(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto socket = connectEcho();
  Echoes echoes(*socket);
  const std::string payload(size, 'e');
  measureEcho(state, size, state.range(1) != 0, {ownTid(), ioThreadTid()},
              [&] { benchmark::DoNotOptimize(echoes.roundTrip(*socket, payload)); });
  socket->close(1000, "done");
}

// range(1): the write buffer Beast masks frames through (its default 4096, or the engine's 64 KiB).
void BM_EchoBareBeast(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  net::io_context io;
  websocket::stream<net::ip::tcp::socket> ws(io);
  ws.write_buffer_bytes(static_cast<std::size_t>(state.range(1)));
  openEcho(ws);
  const std::string payload(size, 'e');
  boost::beast::flat_buffer buffer;
  measureEcho(state, size, state.range(2) != 0, {ownTid()}, [&] {
    ws.write(net::buffer(payload));
    ws.read(buffer);
    benchmark::DoNotOptimize(boost::beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  });
  ws.close(websocket::close_code::normal);
}

void BM_EchoAsyncBeast(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  net::io_context io{1};
  // Keeps run_one waiting between round trips instead of finding the context out of work.
  const auto work = net::make_work_guard(io);
  websocket::stream<net::ip::tcp::socket> ws(io);
  openEcho(ws);
  const std::string payload(size, 'e');
  boost::beast::flat_buffer buffer;
  measureEcho(state, size, state.range(1) != 0, {ownTid()}, [&] {
    bool echoed = false;
    ws.async_write(net::buffer(payload), [](boost::system::error_code, std::size_t) {});
    ws.async_read(buffer, [&](boost::system::error_code, std::size_t) { echoed = true; });
    while (!echoed) io.run_one();
    benchmark::DoNotOptimize(boost::beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  });
  ws.close(websocket::close_code::normal);
}

void BM_EchoAsyncBeastIoThread(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  net::io_context io{1};
  auto work = net::make_work_guard(io);
  websocket::stream<net::ip::tcp::socket> ws(io);
  openEcho(ws);
  std::promise<std::string> ioTid;
  std::thread ioThread([&] {
    ioTid.set_value(ownTid());
    io.run();
  });
  const std::string payload(size, 'e');
  boost::beast::flat_buffer buffer;
  std::mutex mutex;
  std::condition_variable answered;
  bool echoed = false;
  measureEcho(state, size, state.range(1) != 0, {ownTid(), ioTid.get_future().get()}, [&] {
    net::post(io, [&] {
      ws.async_write(net::buffer(payload), [](boost::system::error_code, std::size_t) {});
      ws.async_read(buffer, [&](boost::system::error_code, std::size_t) {
        {
          const std::lock_guard lock(mutex);
          echoed = true;
        }
        answered.notify_one();
      });
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return echoed; });
    echoed = false;
    benchmark::DoNotOptimize(boost::beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  });
  work.reset();
  net::post(io, [&] { ws.async_close(websocket::close_code::normal, [](boost::system::error_code) {}); });
  ioThread.join();
}

void reportWaits(benchmark::State& state, std::vector<double>& waits) {
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double share) { return waits[static_cast<std::size_t>(share * (waits.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = waits.back();
}

// range(0): 0 times an echo on another socket that was open all along, 1 a new connection. range(1): 1
// runs the message loop before each, 0 does not. Manual time: only what follows the loop's end counts.
void BM_EchoAfterALoopEnds(benchmark::State& state) {
  const bool connecting = state.range(0) != 0;
  const bool looping = state.range(1) != 0;
  const std::string payload(200, 'e');
  const auto looped = connectEcho();
  const auto other = connectEcho();
  Echoes otherEchoes(*other);
  std::vector<double> waits;
  for (auto _ : state) {
    // A message loop as the realtime client runs one: it echoes a while, then waits until it is stopped.
    if (looping) {
      std::stop_source stop;
      std::thread loop([&] {
        Echoes echoes(*looped);
        for (int i = 0; i < 20; ++i) benchmark::DoNotOptimize(echoes.roundTrip(*looped, payload));
        benchmark::DoNotOptimize(echoes.next(stop.get_token()));
      });
      stop.request_stop();
      loop.join();
    }
    const auto started = Clock::now();
    std::shared_ptr<URLSessionWebSocket> opened;
    if (connecting) {
      opened = connectEcho();
    } else {
      benchmark::DoNotOptimize(otherEchoes.roundTrip(*other, payload));
    }
    const auto took = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(took);
    waits.push_back(took * 1e6);
    if (opened) opened->close(1000, "done");
  }
  reportWaits(state, waits);
  looped->close(1000, "done");
  other->close(1000, "done");
}

// The floor of a new connection: a bare synchronous Beast client's, on the same server.
void BM_ConnectBareBeast(benchmark::State& state) {
  net::io_context io;
  std::vector<double> waits;
  for (auto _ : state) {
    const auto started = Clock::now();
    websocket::stream<net::ip::tcp::socket> ws(io);
    openEcho(ws);
    const auto took = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(took);
    waits.push_back(took * 1e6);
    ws.close(websocket::close_code::normal);
  }
  reportWaits(state, waits);
}

// One iteration is 200 ms of traffic.
void BM_SteadyTraffic(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  struct Consumer {
    std::shared_ptr<URLSessionWebSocket> socket;
    std::jthread thread;
    std::string tid;
  };
  std::vector<Consumer> consumers(count);
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::size_t> started{0};
  for (auto& consumer : consumers) {
    consumer.socket = connectEcho();
    auto [texts, continuation] = AsyncStream<std::string>::makeStream();
    consumer.socket->setOnEvent([continuation = continuation](const WebSocketEvent& event) {
      if (const auto* text = event.asText()) continuation.yield(text->text);
      if (event.isClose()) continuation.finish();
    });
    consumer.thread = std::jthread([&, &tid = consumer.tid, texts = texts](std::stop_token stop) {
      tid = ownTid();
      ++started;
      while (texts.next(stop)) ++received;
    });
  }
  while (started.load() < count) std::this_thread::yield();
  std::vector<std::string> tids{ioThreadTid()};
  for (const auto& consumer : consumers) tids.push_back(consumer.tid);
  const std::string frame(200, 's');
  std::uint64_t spentNanos = 0;
  std::uint64_t spentSleeps = 0;
  const auto receivedBefore = received.load();
  for (auto _ : state) {
    std::string senderTid = ownTid();
    std::vector<std::string> all = tids;
    all.push_back(senderTid);
    const ClientCPU cpu(all);
    const auto before = cpu.now();
    const auto begin = Clock::now();
    for (int tick = 1; tick <= 200; ++tick) {
      for (const auto& consumer : consumers) consumer.socket->send(frame);
      std::this_thread::sleep_until(begin + std::chrono::milliseconds(tick));
    }
    const auto after = cpu.now();
    spentNanos += after.first - before.first;
    spentSleeps += after.second - before.second;
  }
  const auto messages = static_cast<double>(received.load() - receivedBefore);
  for (auto& consumer : consumers) consumer.socket->close(1000, "done");
  for (auto& consumer : consumers) consumer.thread.join();
  const double seconds = static_cast<double>(state.iterations()) * 0.2;
  state.counters["client_cpu_pct"] = static_cast<double>(spentNanos) / 1e9 / seconds * 100.0;
  state.counters["cpu_us_per_msg"] = static_cast<double>(spentNanos) / 1000.0 / std::max(messages, 1.0);
  state.counters["sleeps_per_msg"] = static_cast<double>(spentSleeps) / std::max(messages, 1.0);
}

// What counting a message costs by itself: its hold taken and let go, on one thread.
void BM_ReadBacklogHold(benchmark::State& state) {
  const auto backlog = std::make_shared<ReadBacklog>([] {}, [] {});
  for (auto _ : state) benchmark::DoNotOptimize(ReadBacklog::hold(backlog, 200));
}

BENCHMARK(BM_EchoURLSessionWebSocket)
    ->ArgNames({"bytes", "busy"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({1 << 20, 0})
    ->UseRealTime();
BENCHMARK(BM_EchoAsyncBeastIoThread)->ArgNames({"bytes", "busy"})->Args({200, 0})->Args({200, 1})->UseRealTime();
BENCHMARK(BM_EchoBareBeast)
    ->ArgNames({"bytes", "write_buffer", "busy"})
    ->Args({200, 4096, 0})
    ->Args({200, 4096, 1})
    ->Args({1 << 20, 4096, 0})
    ->Args({1 << 20, 64 << 10, 0})
    ->UseRealTime();
BENCHMARK(BM_EchoAsyncBeast)->ArgNames({"bytes", "busy"})->Args({200, 0})->Args({200, 1})->UseRealTime();
// Each new connection stays open on the fake server's side, which keeps its peers: a bounded count.
BENCHMARK(BM_EchoAfterALoopEnds)
    ->ArgNames({"connect", "loop"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(300)
    ->UseManualTime();
BENCHMARK(BM_ConnectBareBeast)->Iterations(300)->UseManualTime();
BENCHMARK(BM_ReadBacklogHold);
BENCHMARK(BM_SteadyTraffic)->ArgNames({"sockets"})->Arg(20)->Arg(1)->Iterations(5)->UseRealTime();

}  // namespace
