#include "internal/support/path/path.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace modpact::support::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // Index in out where ".." must stop: after the root, or after a leading
  // run of "../" elements that cannot be cancelled.
  size_t dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;  // empty element
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;  // "." element
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Drop the last element written.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && p[r] != '/'; ++r) out += p[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(const std::vector<std::string_view>& elems) {
  // Empty elements before the first non-empty one are ignored; the rest are
  // joined with "/" and cleaned, so an all-empty list gives "".
  auto first =
      std::find_if(elems.begin(), elems.end(), [](std::string_view e) { return !e.empty(); });
  if (first == elems.end()) return "";
  std::string joined;
  for (auto it = first; it != elems.end(); ++it) {
    if (it != first) joined += '/';
    joined += *it;
  }
  return Clean(joined);
}

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  auto cannot = [&] {
    return Fail(Error("Rel: can't make " + std::string(targpath) + " relative to " +
                      std::string(basepath)));
  };
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return cannot();

  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // A base that climbs above where the target is cannot be undone lexically.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Climb once for every base element left, then down into the target.
    auto seps = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), '/');
    std::string rel = "..";
    for (std::ptrdiff_t i = 0; i < seps; ++i) rel += "/..";
    if (t0 != tl) {
      rel += '/';
      rel += targ.substr(t0);
    }
    return rel;
  }
  return targ.substr(t0);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  // Nothing left means the path was only slashes.
  if (p.empty()) return "/";
  return std::string(p);
}

std::string Dir(std::string_view p) {
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return Clean("");
  return Clean(p.substr(0, slash + 1));
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

}  // namespace modpact::support::path
