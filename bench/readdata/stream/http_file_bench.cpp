// Sequential and random reads of a remote object through HTTPFile over loopback: one
// connection and one ranged GET per 1 MiB fill, so this is the per-request overhead
// plus body decoding that every remote input pays.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "readdata/stream/io_handle.h"

namespace galvorin {
namespace {

// A minimal range server for one object; stops with the process.
class RangeServer {
 public:
  // The seed is fixed, so each run serves the same bytes. The address is zeroed and its port left
  // at 0, so the kernel picks a free port, which getsockname reads back for url(). The thread
  // starts last because loop() uses data_ and fd_.
  explicit RangeServer(size_t size) : data_(size, '\0') {
    std::mt19937 rng(3);
    for (auto& c : data_) c = static_cast<char>(rng());
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // loop() sees stop_ within about 20 ms when idle, because its poll times out. The socket is
  // closed only after the join, as the thread still polls it until then.
  ~RangeServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/obj"; }
  size_t size() const { return data_.size(); }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // A request may arrive in pieces, so bytes are gathered until the blank line that ends the
      // headers.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      std::string head, body;
      int64_t first = 0, last = 0;
      const char* range = strstr(req.c_str(), "Range: bytes=");
      // A HEAD request is answered with headers alone, and Content-Length tells the client the
      // object's size.
      if (req.rfind("HEAD", 0) == 0 || !range ||
          sscanf(range, "Range: bytes=%" SCNd64 "-%" SCNd64, &first, &last) != 2) {
        head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data_.size()) + "\r\n\r\n";
      } else {
        // Both ends of an HTTP byte range are inclusive, hence the + 1: bytes=0-1048575 gives
        // 1048576 bytes.
        body = data_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(last) + "/" + std::to_string(data_.size()) +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      }
      std::string all = head + body;
      for (size_t off = 0; off < all.size();) {
        // send may take only part of the buffer, so off advances by what was accepted.
        // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t n = send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(c);
    }
  }
  std::string data_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

RangeServer& server() {
  // Built on the first call and shared by both benchmarks.
  static RangeServer s(8 << 20);
  return s;
}

void BM_HTTPFileSequential(benchmark::State& state) {
  std::unique_ptr<IOHandle> h(IOHandle::open(server().url().c_str(), "r"));
  if (!h) {
    state.SkipWithError("open failed");
    return;
  }
  std::string buf(1 << 16, '\0');
  for (auto _ : state) {
    h->seek(0, SEEK_SET);
    // An error also ends this loop, so it shows up as a wrong total. A full pass is 8388608 bytes,
    // or 128 full buffers of 65536.
    int64_t n, total = 0;
    while ((n = h->read(buf.data(), buf.size())) > 0) total += n;
    if (total != static_cast<int64_t>(server().size())) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * server().size()));
}
BENCHMARK(BM_HTTPFileSequential)->Unit(benchmark::kMillisecond);

void BM_HTTPFileRandomSmallReads(benchmark::State& state) {
  std::unique_ptr<IOHandle> h(IOHandle::open(server().url().c_str(), "r"));
  if (!h) {
    state.SkipWithError("open failed");
    return;
  }
  std::mt19937 rng(5);
  char buf[4096];
  for (auto _ : state) {
    // The modulus keeps the whole read inside the object: the largest offset is 8384511, and 4096
    // bytes from there end one byte before the end.
    h->seek(static_cast<int64_t>(rng() % (server().size() - sizeof buf)), SEEK_SET);
    benchmark::DoNotOptimize(h->read(buf, sizeof buf));
  }
}
BENCHMARK(BM_HTTPFileRandomSmallReads)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace galvorin
