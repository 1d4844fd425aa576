// The one-line text of an HTTP response whose status a caller did not
// accept, so that no error the system prints holds HTML or more than one
// line of a remote body.
#pragma once

#include <string>

#include "internal/support/http/http.h"

namespace modpact::remotehttp {

// ErrorResponse gives "HTTP <status text>: <excerpt>" from at most the first
// 4096 bytes of the body: white space collapsed, control characters made
// spaces, cut to 200 characters. An HTML body (one that begins with "<", or
// a Content-Type naming text/html) is never shown: "HTTP <status> (html
// response, N bytes, suppressed)" with the declared length, or the bytes
// looked at when none is declared. An empty excerpt gives "HTTP <status>".
std::string ErrorResponse(const support::http::Response& resp);

}  // namespace modpact::remotehttp
