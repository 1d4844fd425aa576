// Build metadata: which release this program is, the commit it was built
// from, the platform it was built for and how it is installed.
#pragma once

#include <string>

namespace modpact::version {

struct Info {
  std::string Version;   // release version without a leading "v", such as 1.6.0
  std::string Commit;    // 40 lower-case hexadecimal digits
  std::string Platform;  // operating system and processor, such as linux/amd64
  std::string Channel;   // how the program is installed: npm, deb, binary, ...
};

// Current gives the metadata fixed when this program was built.
const Info& Current();

// Where the releases of the program are published, and how installations
// made by other means update; fixed when the program is built. Empty
// locations mean that this build knows no release service.
struct ReleaseSettings {
  std::string APIBase;        // the releases endpoint of the release repository's REST API
  std::string DownloadBase;   // release files lie under it in "v" and the version
  std::string Image;          // the container image of the docker channel
  std::string SourceInstall;  // the command that installs the latest release from source
};
const ReleaseSettings& Release();

// UserAgent is what this program calls itself in HTTP requests:
// "modpact/" and the version.
std::string UserAgent();

}  // namespace modpact::version
