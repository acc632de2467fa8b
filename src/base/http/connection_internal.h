// What the openers of this folder share beyond their public classes.
#pragma once

#include <string>

#include "base/http/http.h"

namespace galvorin::httpconn {

// Marks the response as a failed open (status 400) with `body` as its text.
void failOpen(HTTPResponse& response, const std::string& body);

}  // namespace galvorin::httpconn
