// Costs of the HTTP layer that every remote read pays: decoding a 1 MiB ranged body
// (plain and chunked) from a buffered BIO, and one Signature V4 signing.
#include <benchmark/benchmark.h>
#include <openssl/bio.h>

#include <random>
#include <string>

#include "base/aws/aws_auth.h"
#include "base/http/http.h"

namespace galvorin {
namespace {

// Each body benchmark assembles a complete HTTP response in memory and passes it to one shared
// decode loop, which parses it again on every iteration and reports an error if the body comes out
// at the wrong length. The signing benchmark stands apart and signs one request object over and
// over. Body bytes come from a generator with a fixed seed, so every run parses the same data.
std::string body(size_t n) {
  std::mt19937 rng(1);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void decode(benchmark::State& state, const std::string& wire, size_t bytes) {
  for (auto _ : state) {
    BIO* mem = BIO_new_mem_buf(wire.data(), static_cast<int>(wire.size()));
    // BIO_push returns its first argument, so buf heads the chain and BIO_free_all(buf) releases
    // the memory BIO too. Reading drains the memory BIO, hence a new chain for each iteration.
    BIO* buf = BIO_push(BIO_new(BIO_f_buffer()), mem);
    HTTPResponse resp;
    if (!readResponse(buf, resp, false) || resp.body.size() != bytes) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(resp.body.data());
    BIO_free_all(buf);
  }
  // Only body bytes count towards the rate; headers and chunk framing are parsed but not credited.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ContentLengthBody(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // The range end is inclusive: for n = 1048576 the header says 0-1048575 while Content-Length
  // says 1048576.
  std::string wire = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(n - 1) +
                     "/99999999\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + body(n);
  decode(state, wire, n);
}
BENCHMARK(BM_ContentLengthBody)->Arg(1 << 20)->Arg(64 << 10);

void BM_ChunkedBody(benchmark::State& state) {
  const size_t n = 1 << 20, chunk = static_cast<size_t>(state.range(0));
  std::string data = body(n), wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (size_t off = 0; off < n; off += chunk) {
    // Chunk sizes are written in hex, so 8192 becomes "2000" and the 1 MiB body takes 128 chunks.
    // The min covers a last chunk shorter than the rest.
    snprintf(size, sizeof size, "%zx\r\n", std::min(chunk, n - off));
    wire += size + data.substr(off, chunk) + "\r\n";
  }
  // A zero-size chunk and an empty trailer mark the end of a chunked body.
  wire += "0\r\n\r\n";
  decode(state, wire, n);
}
BENCHMARK(BM_ChunkedBody)->Arg(8192)->Arg(65536);

void BM_SignV4(benchmark::State& state) {
  AWSCredentials::Keys keys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "token", "us-east-1"};
  HTTPRequest req;
  req.setURL("https://bucket.s3.amazonaws.com/dir/sample.bam");
  req.headers["Range"] = "bytes=1048576-2097151";
  req.headers["Connection"] = "close";
  for (auto _ : state) {
    signAWSv4(req, "s3", keys, 1533472496);
    benchmark::DoNotOptimize(req.headers["Authorization"].data());
  }
}
BENCHMARK(BM_SignV4);

}  // namespace
}  // namespace galvorin
