// Measures one client's data path through its local port against bench/sink
// and prints one JSON object: throughput up and down (MB/s), 64-byte round-trip
// p50/p99 (us), the same round trips before and while another connection
// uploads flat out, then while one downloads flat out (with those transfers'
// MB/s), connections per second, time for many concurrent connections, and
// the client process's peak RSS and CPU seconds per GB moved.
//
//   driver PORT PID MB [all|link]
//
// "link" measures only the throughput and the latency under load, the figures
// that make sense through a slow emulated link. DZ_BENCH_CHANGE_PIDS (pids,
// comma-separated) names link emulators whose rate the driver changes during
// each loaded phase, and adds how fast the round trips recover and the rate
// after the change.
//
// Plain blocking sockets and one thread per connection, so that the driver
// adds as little as it can to the figures of the client under test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr int kRoundTrips = 2000;
constexpr std::size_t kRoundTripBytes = 64;
constexpr int kConnectionsOpened = 300;
constexpr int kConcurrentConnections = 200;
constexpr std::size_t kConcurrentBytes = 1000 * 1000;
// Round trips are timed for a while rather than counted, so that a slow link
// takes no longer than loopback.
constexpr auto kIdleRoundTripTime = std::chrono::seconds(3);
constexpr auto kLoadedRoundTripTime = std::chrono::seconds(5);
// Time the bulk transfer runs before round trips are timed, so that every queue
// on its path has filled.
constexpr auto kLoadWarmUp = std::chrono::seconds(1);
// With a rate change: when it comes after the round trips start, and how long
// they run in all.
constexpr auto kRateChangeAfter = std::chrono::seconds(2);
constexpr auto kRateChangedRoundTripTime = std::chrono::seconds(8);

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A connected loopback socket, closed when it goes out of scope.
class Connection {
 public:
  explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) Fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      Fail("connect");
    }
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A stalled client must end the run, not hang it.
    timeval limit{60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void SendAll(const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t sent = send(fd_, p, n, MSG_NOSIGNAL);
      if (sent <= 0) Fail("send");
      p += sent;
      n -= static_cast<std::size_t>(sent);
    }
  }
  void SendAll(const std::string& s) { SendAll(s.data(), s.size()); }

  // Reads up to `n` bytes; 0 at end of stream.
  std::size_t ReceiveSome(void* data, std::size_t n) {
    ssize_t got = recv(fd_, data, n, 0);
    if (got < 0) Fail("recv");
    return static_cast<std::size_t>(got);
  }

  // Reads exactly `n` bytes unless the stream ends first; returns the count.
  std::size_t ReceiveAll(void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    std::size_t total = 0;
    while (total < n) {
      std::size_t got = ReceiveSome(p + total, n - total);
      if (got == 0) break;
      total += got;
    }
    return total;
  }

  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
  // Ends both directions, waking any thread blocked on the socket.
  void Shutdown() { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

std::vector<char> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<char> bytes(n);
  for (char& b : bytes) b = static_cast<char>(rng());
  return bytes;
}

double Upload(int port, std::size_t size) {
  Connection c(port);
  c.SendAll("d");
  std::vector<char> block = RandomBytes(kChunkBytes, 1);
  auto start = Clock::now();
  std::size_t sent = 0;
  for (; sent < size; sent += block.size()) c.SendAll(block.data(), block.size());
  c.ShutdownWrite();
  char end;
  c.ReceiveSome(&end, 1);  // the sink closes once it has read everything
  return static_cast<double>(sent) / Seconds(start) / 1e6;
}

double Download(int port, std::size_t size) {
  Connection c(port);
  auto start = Clock::now();
  std::string request = "s";
  for (int shift = 56; shift >= 0; shift -= 8) request += static_cast<char>(size >> shift);
  c.SendAll(request);
  std::vector<char> buffer(kChunkBytes);
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = c.ReceiveSome(buffer.data(), buffer.size());
    if (n == 0) break;
    got += n;
  }
  return static_cast<double>(got) / Seconds(start) / 1e6;
}

struct Latency {
  double p50_us;
  double p99_us;
};

Latency Percentiles(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::max<std::size_t>(times.size() * 99 / 100, 1) - 1]};
}

// Times 64-byte round trips on an echo connection, `count` of them or, without
// a count, as many as fit into `duration`.
std::vector<double> TimeRoundTrips(Connection& c, int count, Clock::duration duration) {
  std::vector<char> message = RandomBytes(kRoundTripBytes, 2);
  std::vector<char> echo(kRoundTripBytes);
  std::vector<double> times;
  const auto end = Clock::now() + duration;
  while (count > 0 ? static_cast<int>(times.size()) < count : Clock::now() < end) {
    auto start = Clock::now();
    c.SendAll(message.data(), message.size());
    if (c.ReceiveAll(echo.data(), echo.size()) != echo.size()) {
      throw std::runtime_error("echo ended early");
    }
    times.push_back(Seconds(start) * 1e6);
  }
  return times;
}

Latency RoundTrips(int port) {
  Connection c(port);
  c.SendAll("e");
  return Percentiles(TimeRoundTrips(c, kRoundTrips, {}));
}

// Bytes delivered by a bulk transfer over time, as its far end reports them.
class Progress {
 public:
  void Add(std::uint64_t delivered) {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.emplace_back(Clock::now(), delivered);
  }
  // The bytes delivered by `t`, as far as the reports tell.
  std::uint64_t At(Clock::time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t delivered = 0;
    for (const auto& [at, bytes] : samples_) {
      if (at > t) break;
      delivered = bytes;
    }
    return delivered;
  }
  double MBps(Clock::time_point from, Clock::time_point to) {
    return static_cast<double>(At(to) - At(from)) /
           std::chrono::duration<double>(to - from).count() / 1e6;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

enum class Bulk { kUpload, kDownload };

struct Loaded {
  Latency latency;
  double MBps;  // bytes delivered while the round trips ran, per second
  // With a rate change: from the change until the last round trip over idle
  // p50 + 50 ms ended, and the rate from 2 s after the change to the end.
  double recover_ms = 0;
  double after_MBps = 0;
  std::uint64_t moved = 0;
};

// Round trips on `interactive` while a second connection moves bulk data
// without pause (after kLoadWarmUp of it). With `change_pids`, those link
// emulators get SIGUSR1 (their changed rate) 2 s into the round trips and
// SIGUSR2 (back) at their end, which then run for longer.
Loaded UnderLoad(int port, Connection& interactive, Bulk direction, double idle_p50_us,
                 const std::vector<int>& change_pids) {
  Connection bulk(port);
  Progress progress;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  if (direction == Bulk::kUpload) {
    bulk.SendAll("c");
    threads.emplace_back([&] {
      std::vector<char> block = RandomBytes(kChunkBytes, 1);
      try {
        while (!stop) bulk.SendAll(block.data(), block.size());
      } catch (const std::exception&) {
        // Ended by the shutdown below, or the run fails on the counts.
      }
    });
    threads.emplace_back([&] {
      unsigned char count[8];
      try {
        while (bulk.ReceiveAll(count, sizeof count) == sizeof count) {
          std::uint64_t delivered = 0;
          for (unsigned char b : count) delivered = delivered << 8 | b;
          progress.Add(delivered);
        }
      } catch (const std::exception&) {
      }
    });
  } else {
    std::string request = "s";
    for (int shift = 56; shift >= 0; shift -= 8)
      request += static_cast<char>((1ULL << 62) >> shift);
    bulk.SendAll(request);
    threads.emplace_back([&] {
      std::vector<char> buffer(kChunkBytes);
      std::uint64_t got = 0;
      try {
        while (std::size_t n = bulk.ReceiveSome(buffer.data(), buffer.size())) {
          got += n;
          progress.Add(got);
        }
      } catch (const std::exception&) {
      }
    });
  }
  auto end_threads = [&] {
    stop = true;
    bulk.Shutdown();
    for (std::thread& t : threads) t.join();
  };

  Loaded result{};
  std::vector<double> times;
  std::vector<std::pair<Clock::time_point, double>> timed;
  Clock::time_point start, change, end;
  try {
    std::this_thread::sleep_for(kLoadWarmUp);
    std::vector<char> message = RandomBytes(kRoundTripBytes, 2);
    std::vector<char> echo(kRoundTripBytes);
    start = Clock::now();
    const bool changing = !change_pids.empty();
    change = start + kRateChangeAfter;
    end = start + (changing ? kRateChangedRoundTripTime : kLoadedRoundTripTime);
    bool changed = false;
    while (Clock::now() < end) {
      if (changing && !changed && Clock::now() >= change) {
        for (int pid : change_pids) kill(pid, SIGUSR1);
        change = Clock::now();
        changed = true;
      }
      auto sent = Clock::now();
      interactive.SendAll(message.data(), message.size());
      if (interactive.ReceiveAll(echo.data(), echo.size()) != echo.size()) {
        throw std::runtime_error("echo ended early");
      }
      times.push_back(Seconds(sent) * 1e6);
      timed.emplace_back(Clock::now(), times.back());
    }
    end = Clock::now();
    if (changing) {
      for (int pid : change_pids) kill(pid, SIGUSR2);
      for (const auto& [at, us] : timed) {
        if (at > change && us > idle_p50_us + 50000) {
          result.recover_ms = std::chrono::duration<double, std::milli>(at - change).count();
        }
      }
      result.after_MBps = progress.MBps(change + std::chrono::seconds(2), end);
    }
  } catch (...) {
    end_threads();
    throw;
  }
  result.latency = Percentiles(times);
  result.MBps = progress.MBps(start, end);
  end_threads();
  result.moved = progress.At(Clock::now());
  if (result.moved == 0) throw std::runtime_error("bulk transfer under load moved nothing");
  return result;
}

struct LoadedLatency {
  Latency idle;
  Loaded upload;
  Loaded download;
};

// Round trips on one connection, first alone, then while a second connection
// uploads without pause, then while one downloads.
LoadedLatency LatencyUnderLoad(int port, const std::vector<int>& change_pids) {
  Connection interactive(port);
  interactive.SendAll("e");
  LoadedLatency result{};
  result.idle = Percentiles(TimeRoundTrips(interactive, 0, kIdleRoundTripTime));
  result.upload = UnderLoad(port, interactive, Bulk::kUpload, result.idle.p50_us, change_pids);
  result.download = UnderLoad(port, interactive, Bulk::kDownload, result.idle.p50_us, change_pids);
  return result;
}

double ConnectionRate(int port) {
  auto start = Clock::now();
  for (int i = 0; i < kConnectionsOpened; ++i) {
    Connection c(port);
    c.SendAll("ex");
    char echo;
    if (c.ReceiveAll(&echo, 1) != 1) throw std::runtime_error("echo ended early");
  }
  return kConnectionsOpened / Seconds(start);
}

struct Concurrent {
  double seconds;
  bool intact;
};

Concurrent ManyConnections(int port) {
  std::vector<std::thread> threads;
  std::vector<char> intact(kConcurrentConnections, 0);
  // Made before the clock starts; connection i sends the slice starting at i,
  // so that bytes crossing between connections would not compare equal.
  const std::vector<char> source = RandomBytes(kConcurrentBytes + kConcurrentConnections, 3);
  auto start = Clock::now();
  for (int i = 0; i < kConcurrentConnections; ++i) {
    threads.emplace_back([port, i, &intact, &source] {
      try {
        Connection c(port);
        const char* data = source.data() + i;
        c.SendAll("e");
        std::thread writer([&] {
          try {
            c.SendAll(data, kConcurrentBytes);
          } catch (const std::exception&) {
            // The reader sees the short echo and marks the connection.
          }
        });
        std::vector<char> echo(kConcurrentBytes);
        std::size_t got = c.ReceiveAll(echo.data(), echo.size());
        writer.join();
        intact[i] = got == kConcurrentBytes && std::equal(echo.begin(), echo.end(), data);
      } catch (const std::exception&) {
        intact[i] = 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return {Seconds(start), std::all_of(intact.begin(), intact.end(), [](char ok) { return ok; })};
}

struct ProcessFigures {
  double peak_rss_mb;
  double cpu_s;
};

ProcessFigures ReadProcess(int pid) {
  ProcessFigures figures{};
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) figures.peak_rss_mb = std::stod(line.substr(6)) / 1024;
  }
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold spaces and parentheses.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
  if (fields.size() < 13) throw std::runtime_error("unreadable /proc/" + std::to_string(pid));
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  figures.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const bool link_only = argc == 5 && std::string(argv[4]) == "link";
  if (argc != 4 && !(argc == 5 && (link_only || std::string(argv[4]) == "all"))) {
    std::fprintf(stderr, "usage: driver PORT PID MB [all|link]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int pid = std::atoi(argv[2]);
  const std::size_t size = static_cast<std::size_t>(std::atoll(argv[3])) * 1000 * 1000;
  std::vector<int> change_pids;
  if (const char* pids = std::getenv("DZ_BENCH_CHANGE_PIDS")) {
    std::istringstream list(pids);
    for (std::string p; std::getline(list, p, ',');) {
      if (!p.empty()) change_pids.push_back(std::atoi(p.c_str()));
    }
  }
  try {
    const double cpu_before = ReadProcess(pid).cpu_s;
    const double up = Upload(port, size);
    const double cpu_after_up = ReadProcess(pid).cpu_s;
    const double down = Download(port, size);
    const double cpu_after_down = ReadProcess(pid).cpu_s;
    // CPU milliseconds per MB moved by each bulk transfer alone.
    const double mb = static_cast<double>(size) / 1e6;
    const double up_cpu_ms_per_mb = (cpu_after_up - cpu_before) * 1000 / mb;
    const double down_cpu_ms_per_mb = (cpu_after_down - cpu_after_up) * 1000 / mb;
    const LoadedLatency load = LatencyUnderLoad(port, change_pids);
    std::printf(
        "{\"up_MBps\": %.1f, \"down_MBps\": %.1f, \"idle_p50_us\": %.1f, "
        "\"idle_p99_us\": %.1f, \"load_p50_us\": %.1f, \"load_p99_us\": %.1f, "
        "\"load_up_MBps\": %.1f, \"dload_p50_us\": %.1f, \"dload_p99_us\": %.1f, "
        "\"dload_down_MBps\": %.1f, \"up_cpu_ms_per_MB\": %.2f, \"down_cpu_ms_per_MB\": %.2f",
        up, down, load.idle.p50_us, load.idle.p99_us, load.upload.latency.p50_us,
        load.upload.latency.p99_us, load.upload.MBps, load.download.latency.p50_us,
        load.download.latency.p99_us, load.download.MBps, up_cpu_ms_per_mb, down_cpu_ms_per_mb);
    if (!change_pids.empty()) {
      std::printf(
          ", \"load_recover_ms\": %.0f, \"load_after_MBps\": %.2f, \"dload_recover_ms\": %.0f, "
          "\"dload_after_MBps\": %.2f",
          load.upload.recover_ms, load.upload.after_MBps, load.download.recover_ms,
          load.download.after_MBps);
    }
    if (!link_only) {
      const Latency rtt = RoundTrips(port);
      const double rate = ConnectionRate(port);
      const Concurrent many = ManyConnections(port);
      const ProcessFigures after = ReadProcess(pid);
      const double moved_gb =
          (2.0 * size + static_cast<double>(load.upload.moved + load.download.moved) +
           2.0 * kConcurrentConnections * kConcurrentBytes) /
          1e9;
      std::printf(
          ", \"rtt_p50_us\": %.1f, \"rtt_p99_us\": %.1f, \"conn_per_s\": %.1f, "
          "\"many_s\": %.2f, \"many_intact\": %s, \"peak_rss_MB\": %.1f, "
          "\"cpu_s_per_GB\": %.3f",
          rtt.p50_us, rtt.p99_us, rate, many.seconds, many.intact ? "true" : "false",
          after.peak_rss_mb, (after.cpu_s - cpu_before) / moved_gb);
    }
    std::printf("}\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "driver: %s\n", e.what());
    return 1;
  }
  return 0;
}
