/*
 * Reads scalar texts as typed values and formats floats for writing. Resolve shortens a long tag,
 * treats "!" as no tag, and passes any tag outside the core set through as Other without looking
 * at the text. For the core tags it calls ResolveText, which uses the first character (Hint) to
 * choose the forms to try: fixed words, then timestamps, integers with base prefixes and
 * underscores, and decimal floats. An explicit tag that disagrees with that reading fails, except
 * that !!float takes an integer. PlainTagView runs the same path with no tag, while IsOldBool,
 * IsBase60Float and FormatFloat stand on their own.
 */
#include "internal/support/yaml/resolve.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "internal/support/text/text.h"

namespace modpact::support::yaml::detail {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The first character of a plain text tells which forms it may take.
char Hint(std::string_view in) {
  // Empty text gets a nonzero hint so that it is not cut short as a string: LookupWord then reads
  // "" as null.
  if (in.empty()) return 'N';
  char c = in[0];
  if (c == '+' || c == '-') return 'S';
  if (IsDigit(c)) return 'D';
  if (c == '.') return '.';
  switch (c) {
    // A text starting with one of these letters is handed to LookupWord, and falls back to !!str
    // when no word matches. A text starting with any other letter is always a string.
    case 'y': case 'Y': case 'n': case 'N': case 't': case 'T':
    case 'f': case 'F': case 'o': case 'O': case '~': case '<':
      return 'M';
    default:
      return 0;
  }
}

// The fixed words of the schema.
bool LookupWord(std::string_view in, Resolved& r) {
  auto set = [&](Resolved::Type t, const char* tag) {
    r.type = t;
    r.tag = tag;
    return true;
  };
  // Only the three casings listed match, so "tRue" stays a string.
  if (in == "true" || in == "True" || in == "TRUE") {
    r.boolean = true;
    return set(Resolved::Type::Bool, "!!bool");
  }
  if (in == "false" || in == "False" || in == "FALSE") {
    r.boolean = false;
    return set(Resolved::Type::Bool, "!!bool");
  }
  if (in.empty() || in == "~" || in == "null" || in == "Null" || in == "NULL") {
    return set(Resolved::Type::Null, "!!null");
  }
  if (in == ".nan" || in == ".NaN" || in == ".NAN") {
    r.floating = std::numeric_limits<double>::quiet_NaN();
    return set(Resolved::Type::Float, "!!float");
  }
  if (in == ".inf" || in == ".Inf" || in == ".INF" || in == "+.inf" || in == "+.Inf" || in == "+.INF") {
    r.floating = std::numeric_limits<double>::infinity();
    return set(Resolved::Type::Float, "!!float");
  }
  if (in == "-.inf" || in == "-.Inf" || in == "-.INF") {
    r.floating = -std::numeric_limits<double>::infinity();
    return set(Resolved::Type::Float, "!!float");
  }
  if (in == "<<") return set(Resolved::Type::Merge, "!!merge");
  return false;
}

// A signed and an unsigned 64-bit integer read in one pass: a
// sign (signed only), a base prefix (0x, 0o, 0b, or a leading 0 for octal)
// and digits of that base.
bool ParseGoInteger(std::string_view s, Resolved& r) {
  // sign records that a sign was written at all, so "+18446744073709551615" fails while the same
  // digits without "+" read as Uint.
  bool negative = false, sign = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    sign = true;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  unsigned base = 10;
  // A lone "0" stays base 10. "0x" with nothing after it fails below, and "09" takes base 8 and
  // then fails on '9'; ResolveText then reads it as the float 9.
  if (s[0] == '0' && s.size() > 1) {
    char p = text::LowerASCII(s[1]);
    if (p == 'x') {
      base = 16, s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (p == 'b') {
      base = 2, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
    if (s.empty()) return false;
  }
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    char l = text::LowerASCII(c);
    if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (l >= 'a' && l <= 'f') {
      d = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return false;
    }
    if (d >= base) return false;
    // n * base + d <= max holds exactly when n <= (max - d) / base under integer division, so this
    // rejects overflow before it happens.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    n = n * base + d;
  }
  constexpr uint64_t maxSigned = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // A negative magnitude may reach 2^63. That value maps directly to INT64_MIN, because negating
    // it as int64 would overflow.
    if (n > maxSigned + 1) return false;
    r.integer = n == maxSigned + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
    r.type = Resolved::Type::Int;
  } else if (n <= maxSigned) {
    r.integer = static_cast<int64_t>(n);
    r.type = Resolved::Type::Int;
  } else if (!sign) {
    r.unsignedInteger = n;
    r.type = Resolved::Type::Uint;
  } else {
    return false;
  }
  r.tag = "!!int";
  return true;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$ ; with dotFirst the
// text must begin with the dot.
bool IsDecimalFloat(std::string_view s, bool dotFirst) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    return i - start;
  };
  // With dotFirst no sign is taken; ResolveText uses it only for texts whose first character is
  // '.'.
  if (!dotFirst && i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    // Accepts "1." and "1.e5", refuses "." and "1e".
    if (dotFirst || digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Reads a text already known to be a decimal float: it fails
// only when the value is out of range.
bool ParseDecimal(std::string_view s, Resolved& r) {
  // The copy gives strtod a NUL-terminated string, which a string_view does not guarantee.
  std::string buf(s);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(buf.c_str(), &end);
  if (end != buf.c_str() + buf.size()) return false;
  // Overflow to infinity fails, so "1e400" stays a string, while an underflow still keeps strtod's
  // tiny or zero result.
  if (errno == ERANGE && std::isinf(v)) return false;
  r.floating = v;
  r.type = Resolved::Type::Float;
  r.tag = "!!float";
  return true;
}

// A number field of a timestamp: one or two digits.
bool TakeNumber(std::string_view& s, int& out) {
  // Two digits are taken whenever two are there, so "2024-1-5" reads month 1, day 5.
  if (s.empty() || !IsDigit(s[0])) return false;
  if (s.size() < 2 || !IsDigit(s[1])) {
    out = s[0] - '0';
    s.remove_prefix(1);
  } else {
    out = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
  }
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

int DaysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2024 and 2000 give 29 days, 1900 gives 28.
  if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
  return days[month - 1];
}

// One of the timestamp layouts: a date of four-digit year, month and day
// (one or two digits each), then optionally sep and a time of hours,
// minutes and seconds (one or two digits each), fractional seconds and,
// with zone, "Z" or a "+hh:mm" / "-hh:mm" offset.
bool MatchesLayout(std::string_view s, char sep, bool zone) {
  if (s.size() < 4) return false;
  for (int i = 0; i < 4; ++i) {
    if (!IsDigit(s[i])) return false;
  }
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  s.remove_prefix(4);
  int month, day;
  if (!TakeChar(s, '-') || !TakeNumber(s, month) || !TakeChar(s, '-') || !TakeNumber(s, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(month, year)) return false;
  // sep 0 is the date-only layout: nothing may follow the day.
  if (sep == 0) return s.empty();
  int hour, minute, second;
  if (!TakeChar(s, sep) || !TakeNumber(s, hour) || !TakeChar(s, ':') || !TakeNumber(s, minute) ||
      !TakeChar(s, ':') || !TakeNumber(s, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  // A fraction is taken only when a digit follows its '.' or ','; a bare separator is left and
  // fails the end checks.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigit(s[1])) {
    s.remove_prefix(1);
    while (!s.empty() && IsDigit(s[0])) s.remove_prefix(1);
  }
  if (!zone) return s.empty();
  if (TakeChar(s, 'Z')) return s.empty();
  // An offset must be exactly six characters, such as "+05:30". Hours up to 24 and minutes up to
  // 60 pass.
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
  if (!IsDigit(s[1]) || !IsDigit(s[2]) || !IsDigit(s[4]) || !IsDigit(s[5])) return false;
  int zh = (s[1] - '0') * 10 + (s[2] - '0'), zm = (s[4] - '0') * 10 + (s[5] - '0');
  return zh <= 24 && zm <= 60;
}

bool IsTimestamp(std::string_view s) {
  // All formats begin with four digits and a dash.
  if (s.size() < 5 || s[4] != '-') return false;
  // Layouts with 'T' or 't' allow a zone; the space-separated and date-only layouts do not.
  return MatchesLayout(s, 'T', true) || MatchesLayout(s, 't', true) || MatchesLayout(s, ' ', false) ||
         MatchesLayout(s, 0, false);
}

// The typed reading of a text under a resolvable tag.
Resolved ResolveText(std::string_view tag, std::string_view in) {
  Resolved r;
  // Starts as a string, which is what comes back when no form matches.
  r.tag = "!!str";
  char hint = Hint(in);
  if (hint == 0 || tag == "!!str" || tag == "!!binary") return r;
  if (LookupWord(in, r)) return r;
  switch (hint) {
    case '.':
      // Words such as ".inf" were already taken by LookupWord, so only texts like ".5" reach this.
      if (IsDecimalFloat(in, true)) ParseDecimal(in, r);
      break;
    case 'D':
    case 'S': {
      // Timestamps are read only with no tag or !!timestamp. Under !!int a date stays a string and
      // then fails the tag check in Resolve.
      if ((tag.empty() || tag == "!!timestamp") && IsTimestamp(in)) {
        r.type = Resolved::Type::Timestamp;
        r.tag = "!!timestamp";
        return r;
      }
      std::string stripped;
      std::string_view plain = in;
      // Underscores are dropped anywhere, so "1_000" reads as 1000. A copy is made only when there
      // is one.
      if (in.find('_') != std::string_view::npos) {
        for (char c : in) {
          if (c != '_') stripped.push_back(c);
        }
        plain = stripped;
      }
      // Integers are tried before floats, so "10" is Int and "1.0" is Float.
      if (ParseGoInteger(plain, r)) return r;
      if (IsDecimalFloat(plain, false)) ParseDecimal(plain, r);
      break;
    }
    default:
      break;
  }
  return r;
}

}  // namespace

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kLongTagPrefix)) return "!!" + std::string(tag.substr(kLongTagPrefix.size()));
  return std::string(tag);
}

std::optional<Resolved> Resolve(std::string_view rawTag, std::string_view text, std::string* error) {
  std::string shortened;
  std::string_view tag = rawTag;
  // Only a long-prefix tag is copied; short tags are compared as given.
  if (tag.starts_with(kLongTagPrefix)) {
    shortened = ShortTag(tag);
    tag = shortened;
  }
  if (tag == "!") tag = {};
  bool resolvable = tag.empty() || tag == "!!str" || tag == "!!bool" || tag == "!!int" ||
                    tag == "!!float" || tag == "!!null" || tag == "!!timestamp";
  // Any other tag, custom ones included, comes back as Other carrying its own tag, and the text is
  // never read.
  if (!resolvable) {
    Resolved r;
    r.tag = std::string(tag);
    r.type = Resolved::Type::Other;
    return r;
  }
  Resolved r = ResolveText(tag, text);
  // With !!str, ResolveText returned a string without parsing, so "!!str 42" is a string.
  if (tag.empty() || tag == r.tag || tag == "!!str") return r;
  // "!!float 3" reads as 3.0; a large Uint may lose precision in the double.
  if (tag == "!!float" && r.type == Resolved::Type::Int) {
    r.floating = static_cast<double>(r.integer);
    r.type = Resolved::Type::Float;
    r.tag = "!!float";
    return r;
  }
  if (tag == "!!float" && r.type == Resolved::Type::Uint) {
    r.floating = static_cast<double>(r.unsignedInteger);
    r.type = Resolved::Type::Float;
    r.tag = "!!float";
    return r;
  }
  // For example, !!int over "abc" gives "cannot decode !!str `abc` as a !!int". The message is
  // written only when error is non-null.
  if (error) *error = "cannot decode " + r.tag + " `" + std::string(text) + "` as a " + std::string(tag);
  return std::nullopt;
}

std::string PlainTag(std::string_view text) { return std::string(PlainTagView(text)); }

std::string_view PlainTagView(std::string_view text) {
  // Most texts begin with a character that no other type can begin with.
  if (Hint(text) == 0) return "!!str";
  switch (ResolveText("", text).type) {
    case Resolved::Type::Null: return "!!null";
    case Resolved::Type::Bool: return "!!bool";
    case Resolved::Type::Int:
    case Resolved::Type::Uint: return "!!int";
    case Resolved::Type::Float: return "!!float";
    case Resolved::Type::Timestamp: return "!!timestamp";
    case Resolved::Type::Merge: return "!!merge";
    default: return "!!str";
  }
}

// Exact matches only, case by case as listed: "yES" is not among them.
bool IsOldBool(std::string_view s) {
  static constexpr std::string_view words[] = {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON",
                                               "n", "N", "no", "No", "NO", "off", "Off", "OFF"};
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool IsBase60Float(std::string_view s) {
  if (s.empty() || s.find(':') == std::string_view::npos) return false;
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  if (i >= s.size() || !IsDigit(s[i])) return false;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    // A group after ':' is two digits with the first from 0 to 5, else a single digit. "1:60"
    // fails because the '0' is left over, while "190:20:30.15" matches.
    if (i + 1 < s.size() && s[i] >= '0' && s[i] <= '5' && IsDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && IsDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  // At least one ':' group is required, so "190" alone is not base-60.
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back. 1234.5
  // gives "1.2345e+03": digits "12345", exp 3, dp 4, so the result is "1234.5".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi reads the signed exponent after 'e', for example "-04" as -4.
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int nd = static_cast<int>(digits.size());
  int dp = exp + 1;
  // 1e6 stays "1e+06", while 0.0001 (exp -4, dp -3) becomes "0.0001".
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    // The exponent is padded to at least two digits, as in "1e+06".
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    // Trailing zeros are restored: 100 is "1e+02", digits "1", dp 3, which gives "100".
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(dp));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(dp));
  }
  return out;
}

}  // namespace modpact::support::yaml::detail
