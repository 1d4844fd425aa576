// Random Package.swift files: Wire then Unwire gives back every byte.
#include <gtest/gtest.h>

#include "adapters/swift/swift.h"
#include "internal/adapter/testing.h"

namespace modpact::adapters::swift {
namespace {

using namespace adapter::adaptertest::edit;

TEST(SwiftRoundTrip, RandomFiles) {
  const std::vector<std::string> entries{".package(url: \"https://github.com/apple/swift-log.git\", from: \"1.0.0\")",
                                         ".package(url: \"https://github.com/x/y.git\", exact: \"2.0.0\")",
                                         ".package(path: \"../Local\")"};
  const std::vector<std::string> trailers{"", ",", " // cli", ", // cli", "  /* note */"};
  Adapter swift;
  ExpectRandomRoundTrips(swift, "Package.swift", 4050, 150, [&](Random& r) {
    std::string text = "// swift-tools-version:5.9\nimport PackageDescription\n\nlet package = Package(\n    name: \"App\",\n";
    // Shape 0 leaves the dependencies argument out, 1 writes an empty array and 2 writes one to
    // three entries, so runs cover each way an entry can be added.
    size_t shape = r.Below(3);
    if (shape == 1) text += "    dependencies: [],\n";
    if (shape == 2) {
      text += "    dependencies: [\n";
      // n counts down, so only the line written when n is 1 gets no comma of its own; with two
      // entries the first line carries "," before its trailer and the second carries only its
      // trailer.
      for (size_t n = 1 + r.Below(3); n > 0; n--) text += "        " + r.Pick(entries) + (n > 1 ? "," : "") + r.Pick(trailers) + "\n";
      text += r.Some({"        // more later\n"}, 1) + "    ],\n";
    }
    text += "    targets: [\n        .target(name: \"App\", dependencies: [])\n    ]\n)\n";
    // Each case pairs the text with a swift export of a random name.
    return RandomCase{text, Exp("swift", r.Name())};
  });
}

}  // namespace
}  // namespace modpact::adapters::swift
