#include "internal/version/version.h"

#include <string_view>

#include "internal/support/text/text.h"

// The VERSION file, compiled in by the build so that the release number has
// one source, and the commit that the build read from HEAD.
namespace modpact::embedded {
extern const std::string_view version_text;
extern const std::string_view commit_id;
}

namespace modpact::version {

namespace detail {
// The build's settings (settings.cpp).
extern const char kChannel[];
extern const char kReleaseAPIBase[];
extern const char kReleaseDownloadBase[];
extern const char kContainerImage[];
extern const char kSourceInstall[];
}  // namespace detail

namespace {

// Operating-system and processor words as release assets name them.
constexpr std::string_view kOS =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "darwin";
#elif defined(_WIN32)
    "windows";
#elif defined(__FreeBSD__)
    "freebsd";
#else
    "unknown";
#endif

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#elif defined(__arm__)
    "arm";
#else
    "unknown";
#endif

}  // namespace

const Info& Current() {
  static const Info info{
      std::string(support::text::TrimSpace(embedded::version_text)),
      std::string(embedded::commit_id),
      std::string(kOS) + "/" + std::string(kArch),
      detail::kChannel,
  };
  return info;
}

const ReleaseSettings& Release() {
  static const ReleaseSettings settings{
      detail::kReleaseAPIBase,
      detail::kReleaseDownloadBase,
      detail::kContainerImage,
      detail::kSourceInstall,
  };
  return settings;
}

std::string UserAgent() { return "modpact/" + Current().Version; }

}  // namespace modpact::version
