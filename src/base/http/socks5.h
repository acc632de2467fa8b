// The SOCKS5 proxy opener: no authentication or user name and password; the target
// goes to the proxy as an IPv4 or IPv6 address or as a host name.
#pragma once

#include <string>

#include "base/http/connection.h"

namespace galvorin {

class SOCKS5Opener : public ProxyOpenerBase {
 public:
  using ProxyOpenerBase::ProxyOpenerBase;
  BIO* open(HTTPRequest& request, HTTPResponse& response) override;
  std::string describe() const override { return describeAs("socks5://"); }
};

// The text of a SOCKS5 reply code.
const char* socksReplyText(int code);

}  // namespace galvorin
