// The registry's text file: writing a tree out and reading it back, exactly.
#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/win32/RegistryStore.h"

namespace platform::registry {
namespace {

// Turns a registry tree into text and parses such text back into a tree. FormatRegistryText walks
// the roots with AppendTree, which writes a header per key and one AppendValue line per value.
// ParseRegistryText works line by line: it handles headers itself and passes value lines to
// CLineParser and ParseData. The two sides must change together, since a prefix or escape written
// here has to be one the parser takes. A readable form is written only when the exact bytes can be
// rebuilt from it; other data falls back to hex.
const char kHexDigits[] = "0123456789abcdef";

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes from 0x80 up fall to the else branch and are copied as they are, so UTF-8 text
        // stays readable. A control byte such as 0x1f becomes \x1f. No raw newline may get
        // through, because the parser splits lines before it looks at quotes.
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          out += kHexDigits[u >> 4];
          out += kHexDigits[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendHexBytes(std::string& out, const std::vector<BYTE>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) out += ',';
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 15];
  }
}

// A string value's text when its bytes are exactly text + NUL.
std::optional<std::string_view> AsString(const std::vector<BYTE>& data) {
  // Data without the final NUL has no quoted form: REG_SZ bytes 61 62 are written as hex(1):61,62,
  // because parsing "ab" would add a NUL.
  if (data.empty() || data.back() != 0) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return text;
}

// A multi-string's strings when its bytes are exactly each string + NUL, then one more NUL.
std::optional<std::vector<std::string_view>> AsMultiString(const std::vector<BYTE>& data) {
  if (data.empty() || data.back() != 0) return std::nullopt;
  std::string_view body(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  std::vector<std::string_view> strings;
  // A single NUL byte is the empty list, written as a bare multi: with nothing after it.
  if (body.empty()) return strings;
  if (body.back() != 0) return std::nullopt;
  // Dropping the last string's NUL leaves NULs only between strings, so the split yields no extra
  // empty one. For a,0,b,0,0 the body shrinks to a,0,b and gives "a" and "b"; for 0,0 it shrinks
  // to nothing and gives one empty string.
  body.remove_suffix(1);
  for (;;) {
    size_t nul = body.find('\0');
    strings.push_back(body.substr(0, nul));
    if (nul == std::string_view::npos) break;
    body.remove_prefix(nul + 1);
  }
  return strings;
}

void AppendValue(std::string& out, const CRegistryValue& value) {
  // The unnamed value is written as @, which the parser reads back as an empty name.
  if (value.m_name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.m_name);
  }
  out += '=';
  const auto& data = value.m_data;
  // A case returns once its readable form fits the data; a break leads to the hex(type) form
  // below, which keeps type and bytes whatever they are.
  switch (value.m_dwType) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (auto text = AsString(data)) {
        if (value.m_dwType == REG_EXPAND_SZ) out += "expand:";
        AppendQuoted(out, *text);
        return;
      }
      break;
    case REG_DWORD:
      if (data.size() == 4) {
        char digits[16];
        // The data is little-endian and the text puts the high byte first: bytes 01 00 00 00
        // become dword:00000001. With its NUL this takes 15 of the 16 characters.
        std::snprintf(digits, sizeof digits, "dword:%02x%02x%02x%02x", data[3], data[2], data[1],
                      data[0]);
        out += digits;
        return;
      }
      break;
    case REG_MULTI_SZ:
      if (auto strings = AsMultiString(data)) {
        out += "multi:";
        for (size_t i = 0; i < strings->size(); ++i) {
          if (i > 0) out += ',';
          AppendQuoted(out, (*strings)[i]);
        }
        return;
      }
      break;
    case REG_BINARY:
      out += "hex:";
      AppendHexBytes(out, data);
      return;
    default:
      break;
  }
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.m_dwType));
  out += prefix;
  AppendHexBytes(out, data);
}

void AppendHeaderAndValues(std::string& out, const CRegistryKey& key, const std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const auto& value : key.Values()) {
    AppendValue(out, value);
    out += '\n';
  }
  out += '\n';
}

// A root and every key below it, depth first, without recursion (the depth is bounded, but a
// deep tree must not need a deep stack): one path buffer grows and shrinks as the walk goes.
void AppendTree(std::string& out, const CRegistryKey& root) {
  struct CLevel {
    std::vector<const CRegistryKey*> m_subkeys;
    size_t m_next = 0;
    size_t m_pathLength = 0;  // of the parent's path, which the subkeys' names follow
  };
  std::string path = root.Name();
  // A root without values needs no header, since a new CRegistryTree already has every root. Keys
  // below a root get a header even when empty, or they would be lost on reading.
  if (!root.Values().empty()) AppendHeaderAndValues(out, root, path);
  std::vector<CLevel> stack;
  stack.push_back({root.Subkeys(), 0, path.size()});
  while (!stack.empty()) {
    // The push_back at the end of the loop may move the stack's elements, so this reference must
    // not be used after it.
    CLevel& level = stack.back();
    if (level.m_next == level.m_subkeys.size()) {
      stack.pop_back();
      continue;
    }
    const CRegistryKey& key = *level.m_subkeys[level.m_next++];
    // Cuts off the previous sibling and whatever was added below it. With parent HKEY_USERS the
    // length is 10, so HKEY_USERS\A\B shrinks to HKEY_USERS before \C is added.
    path.resize(level.m_pathLength);
    path += '\\';
    path += key.Name();
    AppendHeaderAndValues(out, key, path);
    stack.push_back({key.Subkeys(), 0, path.size()});
  }
}

// Reads one line of the file; a problem is reported through `Fail`.
class CLineParser {
 public:
  // The parser keeps a view, so the line's text must outlive it.
  explicit CLineParser(std::string_view line) : m_rest(line) {}

  bool AtEnd() const { return m_rest.empty(); }
  // Consumes the prefix only on a match, so callers can try one form after another. A rest shorter
  // than the prefix simply does not match.
  bool Take(std::string_view prefix) {
    if (m_rest.substr(0, prefix.size()) != prefix) return false;
    m_rest.remove_prefix(prefix.size());
    return true;
  }
  bool Peek(char c) const { return !m_rest.empty() && m_rest.front() == c; }
  const std::string& Problem() const { return m_problem; }

  // The first problem is kept, and the result is false so that callers can return the call
  // directly.
  bool Fail(std::string problem) {
    if (m_problem.empty()) m_problem = std::move(problem);
    return false;
  }

  // Reads one quoted string and undoes the escapes of AppendQuoted. On failure the text may hold
  // the part read so far.
  bool Quoted(std::string* text) {
    if (!Take("\"")) return Fail("expected a quoted string");
    text->clear();
    while (!m_rest.empty()) {
      char c = m_rest.front();
      m_rest.remove_prefix(1);
      if (c == '"') return true;
      if (c == '\0') return Fail("a string cannot hold a NUL");
      if (c != '\\') {
        *text += c;
        continue;
      }
      // A backslash as the last character has nothing to escape, so the string counts as
      // unterminated.
      if (m_rest.empty()) break;
      char e = m_rest.front();
      m_rest.remove_prefix(1);
      switch (e) {
        case '\\': *text += '\\'; break;
        case '"': *text += '"'; break;
        case 'n': *text += '\n'; break;
        case 'r': *text += '\r'; break;
        case 't': *text += '\t'; break;
        case 'x': {
          int hi = m_rest.size() >= 2 ? HexDigit(m_rest[0]) : -1;
          int lo = m_rest.size() >= 2 ? HexDigit(m_rest[1]) : -1;
          if (hi < 0 || lo < 0) return Fail("\\x needs two hex digits");
          // NUL is refused in escaped form too, because AppendStringBytes uses it to end each
          // string.
          if (hi == 0 && lo == 0) return Fail("a string cannot hold a NUL");
          *text += static_cast<char>(hi * 16 + lo);
          m_rest.remove_prefix(2);
          break;
        }
        default: return Fail(std::string("unknown escape \\") + e);
      }
    }
    return Fail("unterminated string");
  }

  // Comma-separated bytes of two hex digits each; nothing is no bytes.
  bool HexBytes(std::vector<BYTE>* data) {
    while (!m_rest.empty()) {
      // Data that already holds bytes calls for a comma first, so the caller must pass an empty
      // vector. A trailing comma, as in "01,", then fails as a bad hex byte.
      if (!data->empty() && !Take(",")) return Fail("expected ',' between hex bytes");
      int hi = m_rest.size() >= 2 ? HexDigit(m_rest[0]) : -1;
      int lo = m_rest.size() >= 2 ? HexDigit(m_rest[1]) : -1;
      if (hi < 0 || lo < 0) return Fail("bad hex byte");
      data->push_back(static_cast<BYTE>(hi * 16 + lo));
      m_rest.remove_prefix(2);
    }
    return true;
  }

  // 1 to 8 hex digits.
  bool HexNumber(DWORD* number) {
    *number = 0;
    size_t digits = 0;
    while (!m_rest.empty() && HexDigit(m_rest.front()) >= 0) {
      // Stopping at the ninth digit keeps the sum within 32 bits.
      if (++digits > 8) return Fail("number has more than 8 hex digits");
      *number = *number * 16 + static_cast<DWORD>(HexDigit(m_rest.front()));
      m_rest.remove_prefix(1);
    }
    return digits > 0 || Fail("expected a hex number");
  }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string_view m_rest;
  std::string m_problem;
};

void AppendStringBytes(std::vector<BYTE>* data, const std::string& text) {
  data->insert(data->end(), text.begin(), text.end());
  data->push_back(0);
}

// The part after '=': the value's type and bytes.
bool ParseData(CLineParser& p, CRegistryValue* value) {
  std::string text;
  auto& data = value->m_data;
  // The prefix is consumed before the quote is tested, so expand: without a string after it fails
  // in Quoted.
  bool expand = p.Take("expand:");
  if (expand || p.Peek('"')) {
    value->m_dwType = expand ? REG_EXPAND_SZ : REG_SZ;
    if (!p.Quoted(&text)) return false;
    AppendStringBytes(&data, text);
  } else if (p.Take("multi:")) {
    value->m_dwType = REG_MULTI_SZ;
    while (!p.AtEnd()) {
      // Even an empty string adds its NUL, so non-empty data reliably means that a string came
      // before.
      if (!data.empty() && !p.Take(",")) return p.Fail("expected ',' between strings");
      if (!p.Quoted(&text)) return false;
      AppendStringBytes(&data, text);
    }
    // The NUL that closes the list. An empty multi: thus becomes one NUL byte, as AsMultiString
    // expects.
    data.push_back(0);
  } else if (p.Take("dword:")) {
    DWORD number = 0;
    if (!p.HexNumber(&number)) return false;
    value->m_dwType = REG_DWORD;
    // Low byte first, the reverse of what AppendValue prints: dword:00000012 gives bytes 12 00 00
    // 00.
    data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
            static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)};
  } else if (p.Take("hex:")) {
    value->m_dwType = REG_BINARY;
    if (!p.HexBytes(&data)) return false;
  } else if (p.Take("hex(")) {
    // Any type number is accepted, including those with a readable form: hex(4): carries a
    // REG_DWORD whose data is not four bytes long.
    if (!p.HexNumber(&value->m_dwType)) return false;
    if (!p.Take("):")) return p.Fail("expected '):' after the type of hex(...)");
    if (!p.HexBytes(&data)) return false;
  } else {
    return p.Fail("unknown value type (expected \"...\", dword:, hex:, hex(n):, multi: or expand:)");
  }
  return p.AtEnd() || p.Fail("unexpected text after the value");
}

// Carriage returns count as blanks, so files with CRLF line ends parse too. Blanks inside quotes
// or brackets are untouched.
std::string_view Trim(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string FormatRegistryText(const CRegistryTree& tree) {
  std::string out(kRegistryHeader);
  out += "\n\n";
  for (const CRegistryKey* root : tree.Top().Subkeys()) AppendTree(out, *root);
  out += kRegistryEndMarker;
  out += '\n';
  return out;
}

// Builds into a local tree and moves it out only at the end, so on failure the caller's tree stays
// as it was. The error pointer may be null.
bool ParseRegistryText(std::string_view text, std::string_view fileName, CRegistryTree* tree,
                       CRegistryFileError* error) {
  CRegistryTree parsed;
  std::set<std::string> listed;  // keys that had a header, by upper-cased path
  // Points into the parsed tree. Keys are held by unique_ptr, so it stays valid while others are
  // created.
  CRegistryKey* current = nullptr;
  unsigned lineNumber = 0;
  bool ended = false;  // the end marker was read
  bool unmarked = false;  // a file of an earlier build, written without the end marker
  auto fail = [&](std::string problem) {
    if (error) *error = {std::string(fileName), lineNumber, std::move(problem)};
    return false;
  };

  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    if (lineNumber == 1 && line == kRegistryUnmarkedHeader) unmarked = true;
    // Comes before the comment test, so after the marker even a comment is an error; blank lines
    // are still allowed.
    if (ended) return fail("text after the end marker \"" + std::string(kRegistryEndMarker) + "\"");
    if (line == kRegistryEndMarker) {
      ended = true;
      continue;
    }
    if (line.front() == ';') continue;

    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) return fail("key header without a closing ']'");
      std::string_view name = line.substr(1, line.size() - 2);
      CKeyPath path;
      if (ParseKeyPath(name, &path) != ERROR_SUCCESS) {
        // Only picks the clearer message. Each backslash starts one level below the root.
        if (static_cast<size_t>(std::count(name.begin(), name.end(), '\\')) > kMaxKeyDepth)
          return fail("key is nested more than " + std::to_string(kMaxKeyDepth) + " levels deep");
        return fail("bad key name [" + std::string(name) + "]");
      }
      std::string folded = JoinKeyPath(path);
      // The path already has its canonical root, so [HKCU\Foo] and [HKEY_CURRENT_USER\FOO] fold to
      // the same entry and count as a duplicate.
      for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!listed.insert(folded).second) return fail("key [" + std::string(name) + "] is listed twice");
      current = parsed.Find(CKeyPath{path.front()});
      // Missing parents are created on the way without being entered in the set, so a parent's own
      // header may still follow its child's.
      for (size_t i = 1; i < path.size(); ++i) current = &current->CreateSubkey(path[i]);
      continue;
    }

    if (line.front() != '"' && line.front() != '@')
      return fail("expected a [key] header, a \"name\"=value line or a ; comment");
    if (!current) return fail("value before the first [key] header");
    CLineParser p(line);
    CRegistryValue value;
    if (!p.Take("@") && !p.Quoted(&value.m_name)) return fail(p.Problem());
    if (!p.Take("=")) return fail("expected '=' after the value name");
    if (!ParseData(p, &value)) return fail(p.Problem());
    // SetValue would silently overwrite the earlier value. Names compare without regard to ASCII
    // case, so "Foo" and "foo" clash.
    if (current->FindValue(value.m_name))
      return fail("value \"" + value.m_name + "\" is listed twice");
    current->SetValue(value.m_name, value.m_dwType, std::move(value.m_data));
  }
  // The store ends every file it writes with the marker: a file without it was cut short.
  if (!ended && !unmarked) {
    lineNumber = std::max(lineNumber, 1u);
    return fail("the file ends without the end marker \"" + std::string(kRegistryEndMarker) +
                "\" (cut short?)");
  }
  *tree = std::move(parsed);
  return true;
}

}  // namespace platform::registry
