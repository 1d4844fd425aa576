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

// UserAgent is what this program calls itself in HTTP requests:
// "modpact/" and the version.
std::string UserAgent();

}  // namespace modpact::version
