// The Composer adapter through a dependency's life cycle, with the real
// composer and packagist off: after each step "composer update" resolves
// the consumer offline and PHP prints the marker of the commit it
// installed. A tag ref is required as its version, a vendored copy or
// submodule as "*@dev"; remove gives composer.json back byte for byte.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/proc/proc.h"
#include "tests/lifecycle.h"

namespace modpact::e2e {
namespace {

const std::string kComposerJSON =
    "{\n    \"name\": \"acme/app\",\n    \"repositories\": {\n        \"packagist.org\": false,\n"
    "        \"own/pkg\": {\"type\": \"path\", \"url\": \"own\"}\n    },\n"
    "    \"require\": {\n        \"own/pkg\": \"*@dev\"\n    }\n}\n";

// acme's files: a package of the name, or the exports alone when the name
// is empty.
testkit::Tree composerAcme(const std::string& exports, const std::string& marker) {
  return {{"pactmodule.yml", "schema: 1\nmodule:\n  id: acme\n  exports:\n" + exports},
          {"composer.json", "{\"name\": \"acme/lib\", \"autoload\": {\"files\": [\"lib.php\"]}}\n"},
          {"lib.php", "<?php\nfunction acme_marker() { return \"" + marker + "\"; }\n"}};
}

Ecosystem composer(const std::string& exports) {
  return {
      [exports](const std::string& marker) { return composerAcme(exports, marker); },
      {{"composer.json", kComposerJSON}, {"own/composer.json", "{\"name\": \"own/pkg\"}\n"}},
      {"composer.json"},
      "composer update -q --no-audit --no-plugins && php -r 'require \"vendor/autoload.php\"; echo acme_marker();'",
  };
}

class ComposerLifecycle : public Lifecycle {
 protected:
  void SetUp() override {
    for (const char* tool : {"composer", "php"}) {
      if (!support::proc::LookPath(tool)) FAIL() << tool << " is not installed (scripts/setup installs composer)";
    }
    env_ = {"COMPOSER_HOME=" + sb_.Dir() + "/composer-home", "COMPOSER_CACHE_DIR=" + sb_.Dir() + "/composer-cache",
            "COMPOSER_NO_INTERACTION=1", "COMPOSER_DISABLE_XDEBUG_WARN=1"};
  }
};

TEST_F(ComposerLifecycle, TheConsumerInstallsTheLockedCommit) {
  const Ecosystem e = composer("    - {ecosystem: composer, name: acme/lib}\n");
  start(e);
  const std::vector<Step> steps = {
      {"add", {"add", acme_.URL()}, "", "first"},
      {"update", {"update", "--no-review"}, "second", "second"},
      {"set --ref to the tag", {"set", "acme", "--ref", "v1.0.0"}, "", "first"},
      {"remove", {"remove", "acme"}, "", kOriginal},
      {"add, vendored by copy", {"add", acme_.URL(), "--vendor", "copy"}, "", "second"},
      {"remove --keep-wiring", {"remove", "acme", "--keep-wiring"}, "", kUnchanged},
      {"add again, vendored as a submodule", {"add", acme_.URL(), "--vendor", "submodule"}, "", "second"},
      {"remove again", {"remove", "acme"}, "", kOriginal},
  };
  runSteps(e, steps);
}

// A name that Composer refuses, and a package that the consumer requires
// itself, are not wirable: the add says why and goes on, status is clean,
// and remove leaves the consumer's own entries.
TEST_F(ComposerLifecycle, NamesItCannotTakeAreNotWirable) {
  const Ecosystem e =
      composer("    - {ecosystem: composer, name: Acme/Lib}\n    - {ecosystem: composer, name: own/pkg}\n");
  start(e);
  const std::vector<Step> steps = {
      {"add", {"add", acme_.URL()}, "", kOriginal,
       "composer: not wired: export name \"Acme/Lib\" is not a Composer package name (lower-case vendor/name)\n"
       "composer: not wired: composer.json already declares the repository own/pkg; remove it so that modpact can "
       "write its own\n",
       "composer not wirable"},
      {"remove", {"remove", "acme"}, "", kOriginal},
  };
  runSteps(e, steps);
}

}  // namespace
}  // namespace modpact::e2e
