#include "internal/support/json/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include "internal/support/text/text.h"

namespace modpact::support::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Documents nested deeper than this are refused.
constexpr int kMaxDepth = 10000;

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
    const text::Rune r = text::DecodeRune(s, i);
    if (r.Width == 1) {  // beyond ASCII, a bad byte
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript, so they are escaped always.
    if (r.Value == 0x2028 || r.Value == 0x2029) {
      flush(i);
      out += r.Value == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.Width;
      start = i;
      continue;
    }
    i += r.Width;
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
      if (IsNumberLiteral(v)) {
        out += LiteralText(v);
        return;
      }
      out += "null";
      return;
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

// The subtype that marks a binary value as a number literal.
constexpr std::uint64_t kNumberLiteralSubtype = 0x4e;

// The texts of the numbers in text, in order. The JSON reader reports an
// integer by its value alone, so the literals are taken from the text: in a
// text that reads as JSON, the numbers outside strings are exactly the
// number events of the reader, in the same order.
std::vector<std::string_view> NumberTexts(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = i;
      while (i < text.size() && std::string_view("+-.0123456789eE").find(text[i]) != std::string_view::npos) ++i;
      out.push_back(text.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return out;
}

// Whether a token is a number by JSON's grammar:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsNumberToken(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The reader refuses a number beyond the range of a double ("number
// overflow"), although held as its literal text such a number is as good as
// any other. So the reader is given the text with each of them replaced by
// a zero padded with blanks to the same length (the positions of later
// errors stay those of the text); the literals themselves come from the
// text as written. Nothing when no number overflows.
std::optional<std::string> WithOverflowsZeroed(std::string_view text, const std::vector<std::string_view>& numbers) {
  std::optional<std::string> out;
  for (std::string_view number : numbers) {
    if (!IsNumberToken(number)) continue;
    const std::string literal(number);
    if (std::isfinite(std::strtod(literal.c_str(), nullptr))) continue;
    if (!out) out.emplace(text);
    const size_t at = static_cast<size_t>(number.data() - text.data());
    out->replace(at, number.size(), "0" + std::string(number.size() - 1, ' '));
  }
  return out;
}

// Builds the tree from the reader's events, bounding the nesting depth and
// keeping number literals when asked.
class Builder {
 public:
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  Builder(std::string_view text, bool literals) : literals_(literals) {
    if (literals_) numbers_ = NumberTexts(text);
  }

  bool null() { return Add(Value(nullptr)); }
  bool boolean(bool b) { return Add(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return Number(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return Number(Value(n)); }
  bool number_float(Value::number_float_t f, const string_t&) { return Number(Value(f)); }
  bool string(string_t& s) { return Add(Value(std::move(s))); }
  bool binary(binary_t& b) { return Add(Value::binary(std::move(b))); }
  bool start_object(std::size_t) { return Open(Value::object()); }
  bool start_array(std::size_t) { return Open(Value::array()); }
  bool key(string_t& k) {
    // Assigning into the member found or made here lets a repeated key keep
    // its last value.
    member_ = &(*open_.back())[k];
    return true;
  }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const std::exception& e) {
    if (error_.empty()) error_ = LibraryMessage(e.what());
    return false;
  }

  Value& Root() { return root_; }
  const std::string& ErrorText() const { return error_; }
  // The number literals of the text, in order (with literals only).
  const std::vector<std::string_view>& Numbers() const { return numbers_; }

 private:
  bool Number(Value native) {
    if (!literals_) return Add(std::move(native));
    // The lists agree on every text the reader accepts; the value stands in
    // only in a text that fails anyway.
    if (next_ < numbers_.size()) return Add(NumberLiteral(numbers_[next_++]));
    return Add(std::move(native));
  }
  // Places a value and returns where it now lives. Containers on the stack
  // stay put: their parent gets no other member until they are closed.
  Value* Place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* parent = open_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(v));
      return &parent->back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool Add(Value v) {
    Place(std::move(v));
    return true;
  }
  bool Open(Value container) {
    if (open_.size() >= static_cast<size_t>(kMaxDepth)) {
      error_ = "exceeded max depth";
      return false;
    }
    open_.push_back(Place(std::move(container)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  bool literals_;
  std::vector<std::string_view> numbers_;
  size_t next_ = 0;
  Value root_;
  std::vector<Value*> open_;
  Value* member_ = nullptr;
  std::string error_;
};

// Reads the first value of text; with whole set, only white space may follow.
Result<FirstValue> Build(std::string_view text, const ParseOptions& opts, bool whole) {
  Builder builder(text, opts.numberLiterals);
  const std::optional<std::string> zeroed =
      opts.numberLiterals ? WithOverflowsZeroed(text, builder.Numbers()) : std::nullopt;
  const std::string_view input = zeroed ? std::string_view(*zeroed) : text;
  try {
    if (!Value::sax_parse(input.begin(), input.end(), &builder, nlohmann::detail::input_format_t::json, whole)) {
      return Fail(builder.ErrorText().empty() ? std::string("invalid JSON") : builder.ErrorText());
    }
  } catch (const std::exception& e) {
    return Fail(LibraryMessage(e.what()));
  }
  return FirstValue{std::move(builder.Root()), false};
}

}  // namespace

std::string FormatFloat(double f) {
  std::string out;
  AppendFloat(out, f);
  return out;
}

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

Result<Value> Parse(std::string_view text, const ParseOptions& opts) {
  auto whole = Build(text, opts, true);
  if (!whole) return Fail(std::move(whole.error()));
  return std::move(whole->value);
}

Result<FirstValue> ParseFirst(std::string_view text, const ParseOptions& opts) {
  // A text that is one whole value is read once; only a failure needs the
  // second reading, which stops after the first value.
  if (auto whole = Build(text, opts, true)) return whole;
  auto first = Build(text, opts, false);
  if (first) first->more = true;
  return first;
}

Value NumberLiteral(std::string_view text) {
  return Value::binary(Value::binary_t::container_type(text.begin(), text.end()), kNumberLiteralSubtype);
}

bool IsNumberLiteral(const Value& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberLiteralSubtype;
}

std::string_view LiteralText(const Value& v) {
  if (!IsNumberLiteral(v)) return {};
  const auto& bytes = v.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool IsNumber(const Value& v) { return v.is_number() || IsNumberLiteral(v); }

Result<Value> FloatNumbers(const Value& v) {
  Value out = v;
  // A work list rather than recursion, as in the encoder.
  std::vector<Value*> work{&out};
  while (!work.empty()) {
    Value* at = work.back();
    work.pop_back();
    if (at->is_array() || at->is_object()) {
      for (auto& child : *at) work.push_back(&child);
    } else if (IsNumberLiteral(*at)) {
      const std::string text(LiteralText(*at));
      const double f = std::strtod(text.c_str(), nullptr);
      if (std::isinf(f)) return Fail(fmt::format("number {} is out of range", text));
      *at = f;
    } else if (at->is_number_integer()) {
      *at = at->get<double>();
    }
  }
  return out;
}

}  // namespace modpact::support::json
