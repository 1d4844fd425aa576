// A2A Agent Cards: obtaining one from a URL or a file, decoding it, rewriting
// the earlier card layout into the current interface list, and checking the
// members that the system relies on.
//
// A card is a generic JSON object, never a fixed record, so that members the
// system does not read survive every step; its numbers are held as their
// literal text (support::json::NumberLiteral), so 1.50 stays 1.50.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/support/error.h"
#include "internal/support/http/http.h"
#include "internal/support/json/json.h"

namespace modpact::a2a {

using Card = support::json::Value;

// Every card request has a limit of its own, not tied to the command's
// deadline, and reads at most this many bytes of the body.
inline constexpr std::chrono::seconds CardRequestTimeout{3};
inline constexpr int64_t MaxCardBytes = 2 << 20;

// The payload of an error for a card that could not be obtained (a request
// failure, an HTTP status other than 200, a file that cannot be read), as
// distinct from a card that was obtained and is not valid. The error's text
// is the location, ": " and the cause's text, and it wraps the cause; find
// it with Error::As<LocationError>().
struct LocationError : support::ErrorPayload {
  std::string Location;  // exactly as the caller gave it
  support::Error Err;    // the cause
  LocationError(std::string location, support::Error err) : Location(std::move(location)), Err(std::move(err)) {}
};
support::Error NewLocationError(std::string_view location, const support::Error& cause);

// A card decoded once from its bytes, its members exactly as stored: not
// rewritten from the earlier layout and not validated. The signature check
// and the origin rule read a card in this form and Parse checks it, so a
// caller that needs all three decodes the bytes once.
struct DecodedCard {
  a2a::Card Stored;
};

struct ReadResult {
  std::optional<a2a::Card> Card;        // absent on failure
  std::string Raw;                      // the bytes as obtained, also when Parse failed
  std::optional<DecodedCard> Decoded;   // the card as stored, when the bytes decode
  support::Error Err;                   // empty on success
};

// Read obtains a card. A location that begins with "http://" or "https://"
// (exactly so) is fetched by one GET through CardClient with a time-out of
// CardRequestTimeout; only status 200 is accepted, and the body is cut at
// MaxCardBytes without an error. A plain "http://" location is accepted only
// for a loopback host (localhost, 127.0.0.1, ::1), and a redirect may not
// lead to one elsewhere, since a card fetched in the clear could have its
// contact routes swapped in transit. Any other location is a file: an
// absolute path as it is, any other joined below base. A card that cannot be
// obtained gives a LocationError; bytes that are no valid card give the
// error of Parse, with Raw set.
ReadResult Read(std::string_view location, std::string_view base);

// Decode reads one JSON object with its number literals, neither rewriting
// nor checking it. The literal null reads as an empty card; any other value
// than an object, and anything but white space after the first value ("card
// contains trailing JSON"), fail with the error that every reader of the
// card reports.
support::Result<DecodedCard> Decode(std::string_view raw);

// Parse decodes, rewrites the earlier layout and validates; the card is
// returned only when all three pass. Given a decoded card, it rewrites and
// validates a copy.
support::Result<Card> Parse(std::string_view raw);
support::Result<Card> Parse(const DecodedCard& decoded);

// Validate checks the members that the system relies on and reports every
// problem found, one line each, in a fixed order.
support::Status Validate(const Card& card);

// The client of card (and key-set) requests: a fresh one with the roots of
// SSL_CERT_FILE and this program's User-Agent.
std::shared_ptr<support::http::Client> CardClient();

// Whether a card location names a remote card ("http://" or "https://",
// case-sensitive) rather than a file.
bool IsRemoteLocation(std::string_view location);

// DecodeCounter counts, while it lives, the card decodes made on the thread
// that made it (every reading of a card's bytes goes through one): the test
// seam that shows how often a caller decodes a card.
class DecodeCounter {
 public:
  DecodeCounter();
  ~DecodeCounter();
  DecodeCounter(const DecodeCounter&) = delete;
  DecodeCounter& operator=(const DecodeCounter&) = delete;
  int Count() const { return count_; }
  // Counts one decode in every counter of this thread.
  static void Decoded();

 private:
  DecodeCounter* outer_;
  int count_ = 0;
};

// Whether a host name (without port or brackets) is one of the loopback
// names that may be reached over plain HTTP.
bool IsLoopbackHost(std::string_view hostname);

}  // namespace modpact::a2a
