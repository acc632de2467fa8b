/*
 * Reaches a target through a SOCKS5 proxy, or directly when direct() says so. open() runs the
 * handshake in a fixed order: greeting, user name and password if the proxy picks that method,
 * connect request, reply. Each message is flushed before its answer is read, and for the known
 * address types the reply is consumed to its last byte, so the chain handed out starts at the
 * target's own data. The caller owns that chain; null means failure.
 */
#include "base/http/socks5.h"

#include <arpa/inet.h>

#include <string>

#include "base/http/connection_internal.h"

namespace galvorin {

using httpconn::failOpen;

namespace {

// BIO_read may deliver fewer bytes than asked for, so this loops until n have arrived; a close or
// error before that is a failure.
bool readBytes(BIO* bio, unsigned char* dst, int n) {
  while (n > 0) {
    int got = BIO_read(bio, dst, n);
    if (got <= 0) return false;
    dst += got;
    n -= got;
  }
  return true;
}

bool writeBytes(BIO* bio, const std::string& bytes) {
  // Without the flush the message could stay in the buffering BIO while the next read waits for an
  // answer.
  return BIO_write(bio, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) &&
         BIO_flush(bio) > 0;
}

}  // namespace

const char* socksReplyText(int code) {
  static const char* const texts[] = {"Succeeded",
                                      "General SOCKS server failure",
                                      "Connection not allowed by ruleset",
                                      "Network unreachable",
                                      "Host unreachable",
                                      "Connection refused",
                                      "TTL expired",
                                      "Command not supported",
                                      "Address type not supported"};
  return code >= 0 && code <= 8 ? texts[code] : "SOCKS protocol error";
}

BIO* SOCKS5Opener::open(HTTPRequest& request, HTTPResponse& response) {
  if (direct(request)) return openDirect(request, response).release();
  int port = 0;
  if (!targetPort(request, response, port)) return nullptr;
  // Each of these lengths is sent as a single byte, so 255 is the limit.
  if (user_.size() > 255 || password_.size() > 255 || request.host.size() > 255) {
    failOpen(response, "SOCKS5 user name, password or host name longer than 255 bytes\n");
    return nullptr;
  }
  BioPtr chain = openSocket(host_, port_.empty() ? "socks" : port_, response);
  if (!chain) return nullptr;
  BIO* bio = chain.get();
  // The chain is freed on every return that does not hand it out.
  auto fail = [&](const std::string& message) -> BIO* {
    // An empty message, used for failed reads and writes, leaves the response as it is.
    if (!message.empty()) failOpen(response, message);
    return nullptr;
  };
  unsigned char reply[4];
  // The explicit lengths keep the zero bytes, at which a plain C string would end. Method 2, user
  // name and password, is offered only when a user is set.
  std::string greeting = user_.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
  if (!writeBytes(bio, greeting) || !readBytes(bio, reply, 2)) return fail("");
  if (reply[0] != 5) return fail("Unknown SOCKS version " + std::to_string(reply[0]) + "\n");
  if (reply[1] == 2) {
    // Both strings carry a length byte: user "bob" with password "pw" gives 1, 3, "bob", 2, "pw",
    // eight bytes in all.
    std::string auth;
    auth += '\x01';
    auth += static_cast<char>(user_.size());
    auth += user_;
    auth += static_cast<char>(password_.size());
    auth += password_;
    if (!writeBytes(bio, auth) || !readBytes(bio, reply, 2)) return fail("");
    if (reply[0] != 1) return fail("Unknown basic auth version " + std::to_string(reply[0]) + "\n");
    if (reply[1] != 0) return fail("Basic auth failed\n");
  } else if (reply[1] != 0) {
    return fail("Auth methods not supported\n");
  }
  std::string req("\x05\x01\x00", 3);
  unsigned char addr[16];
  if (inet_pton(AF_INET, request.host.c_str(), addr) == 1) {
    req += '\x01';
    req.append(reinterpret_cast<char*>(addr), 4);
  } else if (inet_pton(AF_INET6, request.host.c_str(), addr) == 1) {
    req += '\x04';
    req.append(reinterpret_cast<char*>(addr), 16);
  } else {
    // Anything that is not an address literal goes out as a name, leaving its lookup to the proxy.
    req += '\x03';
    req += static_cast<char>(request.host.size());
    req += request.host;
  }
  // The port goes high byte first: 8080 is sent as 0x1f, 0x90.
  req += static_cast<char>((port >> 8) & 0xff);
  req += static_cast<char>(port & 0xff);
  if (!writeBytes(bio, req) || !readBytes(bio, reply, 4)) return fail("");
  if (reply[0] != 5) return fail("Unknown SOCKS version " + std::to_string(reply[0]) + "\n");
  if (reply[1] != 0) return fail(std::string(socksReplyText(reply[1] <= 8 ? reply[1] : 99)) + "\n");
  if (reply[2] != 0) return fail("SOCKS protocol error\n");
  // The reply ends with an address and a two-byte port. They are not used but must be read, or
  // they would be taken for the target's first bytes. IPv6 takes 16 + 2, IPv4 4 + 2, and a name at
  // most 255 + 2, which fits scratch.
  int skip = 0;
  if (reply[3] == 3) {
    unsigned char len;
    if (!readBytes(bio, &len, 1)) return fail("");
    skip = len + 2;
  } else if (reply[3] == 4) {
    skip = 18;
  } else if (reply[3] == 1) {
    skip = 6;
  }
  unsigned char scratch[300];
  if (skip > 0 && !readBytes(bio, scratch, skip)) return fail("");
  if (request.scheme == "https") return startTLS(std::move(chain), request.host, response).release();
  return chain.release();
}

}  // namespace galvorin
