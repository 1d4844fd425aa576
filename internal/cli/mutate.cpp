// mutateManifest: how agent add, agent remove, export add and policy set
// change "pactmodule.yml". The change is made twice: on the decoded record,
// so that the whole changed manifest is validated, and on the bytes read,
// so that the comments and layout of everything else stay as they were.
// Nothing is written before both have succeeded.
#include <string>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/transaction.h"
#include "internal/manifest/load.h"
#include "internal/manifest/validate.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {

int App::mutateManifest(std::string_view label, const RecordEdit& recordEdit, const BytesEdit& bytesEdit,
                        std::string_view message) {
  const std::string dir = root();
  const std::string path = support::path::Join(dir, "pactmodule.yml");
  auto fail = [&](const support::Error& e, int code) {
    support::Print(*Err, "{}: {}\n", label, e);
    return code;
  };

  auto before = manifest::ReadFile(path);
  if (!before) return fail(before.error(), 2);
  auto m = manifest::Parse(*before);
  if (!m) return fail(m.error(), 1);
  if (auto st = recordEdit(*m); !st) {
    return fail(st.error(), st.error().Is(support::ErrorKind::NotFound) ? 2 : 1);
  }
  if (auto st = manifest::Validate(*m); !st) return fail(st.error(), 1);
  auto after = bytesEdit(*before);
  if (!after) return fail(after.error(), 1);
  if (auto st = support::WriteFileAtomic(path, *after, 0644); !st) return fail(st.error(), 1);

  if (auto refreshed = refreshExistingManagedBlock(dir, *Err); !refreshed) {
    // The roster could not follow the change, so the change is taken back
    // and the roster rendered from the old manifest again.
    (void)support::WriteFileAtomic(path, *before, 0644);
    (void)refreshExistingManagedBlock(dir, *Err);
    return fail(refreshed.error(), 1);
  }
  support::Print(*Out, "{}\n", message);
  return 0;
}

}  // namespace modpact::cli
