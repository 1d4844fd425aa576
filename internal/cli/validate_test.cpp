// The validate command under an App root other than the process's folder,
// as the assistant server runs it: named files are taken under the root.
#include <sstream>

#include <gtest/gtest.h>

#include "internal/cli/app.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

const std::string kValid = "schema: 1\nmodule:\n  id: app\n";
const std::string kInvalid = "schema: 1\nmodule:\n  id: Bad\n";

// The tests run in another folder (and go back afterwards), so that a file
// read from the process's folder instead of the root would be noticed.
struct Fixture {
  testkit::TempDir root{"modpact-validate-root-"};
  testkit::TempDir elsewhere{"modpact-validate-cwd-"};
  std::ostringstream out, err;
  App app;
  Fixture() {
    app.Out = &out;
    app.Err = &err;
    app.Root = root.path();
    // The same names in the process's folder hold other content.
    testkit::WriteFile(elsewhere / "sub/pactmodule.yml", kInvalid);
    testkit::WriteFile(elsewhere / "pactmodule.yml", kInvalid);
  }
};

TEST(Validate, RelativeNamesAreTakenUnderTheRoot) {
  Fixture f;
  testkit::WriteFile(f.root / "sub/pactmodule.yml", kValid);
  testkit::CwdGuard in(f.elsewhere.path());
  EXPECT_EQ(f.app.Run({"validate", "sub/pactmodule.yml"}), 0);
  EXPECT_EQ(f.out.str(), f.root / "sub/pactmodule.yml: valid\n");
  EXPECT_EQ(f.err.str(), "1 file(s): valid\n");
}

TEST(Validate, MissingNameUnderTheRootIsNotLookedForElsewhere) {
  Fixture f;
  testkit::CwdGuard in(f.elsewhere.path());
  EXPECT_EQ(f.app.Run({"validate", "--json", "sub/pactmodule.yml"}), 1);
  const std::string path = f.root / "sub/pactmodule.yml";
  EXPECT_EQ(f.out.str(), "[\n  {\n    \"path\": \"" + path + "\",\n    \"valid\": false,\n    \"error\": \"open " +
                             path + ": no such file or directory\"\n  }\n]\n");
  EXPECT_EQ(f.err.str(),
            "1 file(s): validation failed\n" + path + ": open " + path + ": no such file or directory\n");
}

TEST(Validate, AbsoluteNamesStayAsTheyAre) {
  Fixture f;
  testkit::WriteFile(f.root / "pactmodule.yml", kInvalid);
  testkit::TempDir other;
  testkit::WriteFile(other / "m.yml", kValid);
  EXPECT_EQ(f.app.Run({"validate", other / "m.yml"}), 0);
  EXPECT_EQ(f.out.str(), other / "m.yml: valid\n");
}

TEST(Validate, DefaultFilesAreTakenUnderTheRoot) {
  Fixture f;
  testkit::WriteFile(f.root / "pactmodule.yml", kValid);
  testkit::CwdGuard in(f.elsewhere.path());
  EXPECT_EQ(f.app.Run({"validate"}), 0);
  EXPECT_EQ(f.out.str(), f.root / "pactmodule.yml: valid\n");
  EXPECT_EQ(f.err.str(), "1 file(s): valid\n");
}

}  // namespace
}  // namespace modpact::cli
