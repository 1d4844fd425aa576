// The install channel and the release settings of this build (MODPACT_CHANNEL
// and the release settings of CMakeLists.txt). They live in a unit of their
// own, as plain arrays that other units only declare, so that a build for
// tests can link other values in their place.
namespace modpact::version::detail {

extern const char kChannel[] = MODPACT_CHANNEL;
extern const char kReleaseAPIBase[] = MODPACT_RELEASE_API_BASE;
extern const char kReleaseDownloadBase[] = MODPACT_RELEASE_DOWNLOAD_BASE;
extern const char kContainerImage[] = MODPACT_CONTAINER_IMAGE;
extern const char kSourceInstall[] = MODPACT_SOURCE_INSTALL;

}  // namespace modpact::version::detail
