#include "internal/support/progress.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/support/context.h"

namespace modpact::support {
namespace {

// What the steps wrote into a pipe.
std::string written(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(Progress, StepsNameTheirDependencyAndEchoDropsControls) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    const Context base = Context().WithProgress(std::make_shared<const Progress>(fds[1]));
    base.Reporter()->Step("resolving");
    const Context lib = base.WithProgressFor("lib").WithTimeout(std::chrono::seconds(60)).WithCancel();
    ASSERT_NE(lib.Reporter(), nullptr);
    lib.Reporter()->Step("cloning git://host/lib.git");
    // A remote's message may carry escape sequences; the terminal gets the
    // text, the carriage returns of progress and the line feeds.
    lib.Reporter()->Echo("remote: \x1b[31mred\x1b[0m 50%\r100%\n\a");
    // The parent's steps are still its own.
    base.Reporter()->Step("done");
  }
  ::close(fds[1]);
  EXPECT_EQ(written(fds[0]),
            "modpact: resolving\nmodpact: lib: cloning git://host/lib.git\nremote: [31mred[0m 50%\r100%\n"
            "modpact: done\n");
  ::close(fds[0]);

  // Nobody watches: no progress, and a label changes nothing.
  EXPECT_EQ(Context().WithProgressFor("lib").Reporter(), nullptr);
  EXPECT_EQ(Context().WithProgress(std::make_shared<const Progress>(2)).WithProgress(nullptr).Reporter(), nullptr);
}

TEST(Context, TheDeadlineTextHoldsWhileItsDeadlineBinds) {
  const Context past = Context().WithTimeout(std::chrono::nanoseconds(-1)).WithDeadlineText("timed out after 1s");
  EXPECT_EQ(past.Err().Text(), "timed out after 1s");
  EXPECT_TRUE(past.Err().Is(ErrorKind::DeadlineExceeded));
  // Children bound by the same deadline keep the text; one with an earlier
  // deadline of its own does not.
  EXPECT_EQ(past.WithCancel().WithTimeout(std::chrono::hours(1)).Err().Text(), "timed out after 1s");
  const Context later = Context().WithTimeout(std::chrono::hours(1)).WithDeadlineText("timed out after 1h0m0s");
  EXPECT_EQ(later.WithTimeout(std::chrono::nanoseconds(-1)).Err().Text(), "context deadline exceeded");
  EXPECT_EQ(later.Err().Text(), "");
}

}  // namespace
}  // namespace modpact::support
