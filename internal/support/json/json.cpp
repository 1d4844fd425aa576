#include "internal/support/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <string_view>
#include <vector>

namespace modpact::support::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Documents nested deeper than this are refused.
constexpr int kMaxDepth = 10000;

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there
// are not one; a bad sequence counts one byte.
size_t ValidSequenceLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;  // excludes the UTF-16 surrogates
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + need >= s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k <= need; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return need + 1;
}

void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  size_t start = 0;
  auto flush = [&](size_t i) { out.append(s.substr(start, i - start)); };
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const bool html = b == '<' || b == '>' || b == '&';
      if (b >= 0x20 && b != '"' && b != '\\' && !(html && escapeHTML)) {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    const size_t n = ValidSequenceLength(s, i);
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript, so they are escaped always.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  flush(s.size());
  out += '"';
}

// A float: the shortest digits that read back as the same
// number, laid out without an exponent from 1e-6 up to 1e21 and with one
// (never padded, "1e-7") outside that range.
void AppendFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const double abs = std::fabs(f);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    std::string text(sci);
    const size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
    out += text;
    return;
  }
  // Split "-d.ddde±XX" into its sign, digits and exponent, then place the point.
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view expText = sci.substr(e + 1);
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  if (negative) out += '-';
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

void AppendNewline(std::string& out, int indent, size_t depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * depth, ' ');
}

// Scalars and empty containers, which need no nesting.
void AppendLeaf(std::string& out, const Value& v, const EncodeOptions& opts) {
  switch (v.type()) {
    case Value::value_t::null:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      AppendFloat(out, v.get<double>());
      return;
    case Value::value_t::string:
      AppendString(out, v.get_ref<const std::string&>(), opts.escapeHTML);
      return;
    case Value::value_t::array:
      out += "[]";
      return;
    case Value::value_t::object:
      out += "{}";
      return;
    case Value::value_t::binary:
    case Value::value_t::discarded:
      // Neither comes out of parsing JSON text; null keeps the output valid.
      out += "null";
      return;
  }
}

// Walks the tree with a stack of its own rather than by recursion, so a
// deeply nested document from another repository cannot exhaust the stack.
void AppendValue(std::string& out, const Value& root, const EncodeOptions& opts) {
  struct Open {
    const Value* container;
    Value::const_iterator next;
  };
  const bool pretty = opts.indent >= 0;
  std::vector<Open> open;
  const Value* pending = &root;
  for (;;) {
    if (pending != nullptr) {
      const Value& v = *pending;
      pending = nullptr;
      if ((v.is_array() || v.is_object()) && !v.empty()) {
        out += v.is_array() ? '[' : '{';
        open.push_back({&v, v.cbegin()});
      } else {
        AppendLeaf(out, v, opts);
      }
    }
    if (open.empty()) return;
    Open& top = open.back();
    const size_t depth = open.size();
    if (top.next == top.container->cend()) {
      if (pretty) AppendNewline(out, opts.indent, depth - 1);
      out += top.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    if (pretty) AppendNewline(out, opts.indent, depth);
    if (top.container->is_object()) {
      AppendString(out, top.next.key(), opts.escapeHTML);
      out += pretty ? ": " : ":";
    }
    pending = &top.next.value();
    ++top.next;
  }
}

// nlohmann prefixes its messages with "[json.exception.<name>.<id>] ".
std::string LibraryMessage(const char* what) {
  std::string_view text(what);
  if (text.starts_with("[json.exception.")) {
    const size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

std::string Encode(const Value& v, const EncodeOptions& opts) {
  std::string out;
  AppendValue(out, v, opts);
  if (opts.finalNewline) out += '\n';
  return out;
}

std::string Marshal(const Value& v) {
  return Encode(v, EncodeOptions{.indent = -1, .finalNewline = false, .escapeHTML = true});
}

Value SortKeys(const Value& v) {
  // Built with a work list instead of recursion, for the same reason as the
  // encoder. A container is filled completely before its children are queued,
  // so the pointers to them stay valid.
  Value out;
  std::vector<std::pair<const Value*, Value*>> work{{&v, &out}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    if (from->is_array()) {
      *to = Value::array();
      auto& items = to->get_ref<Value::array_t&>();
      items.resize(from->size());
      for (size_t i = 0; i < items.size(); ++i) work.emplace_back(&(*from)[i], &items[i]);
    } else if (from->is_object()) {
      // std::string compares as unsigned bytes, the order of map keys.
      std::vector<std::pair<std::string_view, const Value*>> members;
      members.reserve(from->size());
      for (auto it = from->cbegin(); it != from->cend(); ++it) {
        members.emplace_back(it.key(), &it.value());
      }
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      *to = Value::object();
      auto& fields = to->get_ref<Value::object_t&>();
      fields.reserve(members.size());
      // The keys are unique already, so they are appended without ordered_map's
      // linear search for an existing key.
      for (const auto& m : members) fields.emplace_back(std::string(m.first), nullptr);
      auto field = fields.begin();
      for (const auto& m : members) work.emplace_back(m.second, &(field++)->second);
    } else {
      *to = *from;
    }
  }
  return out;
}

Value Map(std::vector<std::pair<std::string, Value>> members) {
  std::map<std::string, Value> sorted;
  for (auto& [key, value] : members) sorted.insert_or_assign(std::move(key), std::move(value));
  Value out = Value::object();
  auto& fields = out.get_ref<Value::object_t&>();
  fields.reserve(sorted.size());
  for (auto& [key, value] : sorted) fields.emplace_back(key, std::move(value));
  return out;
}

Result<Value> Parse(std::string_view text) {
  bool tooDeep = false;
  // The callback sees the nesting depth before each container opens; the
  // parser itself is not recursive, so it is safe to finish and then refuse.
  auto limitDepth = [&tooDeep](int depth, Value::parse_event_t event, Value&) {
    if ((event == Value::parse_event_t::object_start ||
         event == Value::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    return !tooDeep;
  };
  try {
    Value v = Value::parse(text.begin(), text.end(), limitDepth);
    if (tooDeep) return Fail("exceeded max depth");
    return v;
  } catch (const std::exception& e) {
    if (tooDeep) return Fail("exceeded max depth");
    return Fail(LibraryMessage(e.what()));
  }
}

}  // namespace modpact::support::json
