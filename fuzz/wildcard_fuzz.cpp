// DOS wildcard matching against a slow reference written position by
// position from the DOS rules: the pattern's last element is unpacked into
// 8 name and 3 extension characters, blank-filled and upper-cased; '*' makes
// the rest of its field '?'; the extension is filled only after a dot; '?'
// matches any character, the blank padding too.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "machine/dos/dos_machine.h"

namespace {

char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The pattern's character at position `k` of a field whose text is `part`.
char pattern_at(const std::string& part, size_t k) {
  size_t star = part.find('*');
  if (star != std::string::npos && k >= star) return '?';
  if (k < part.size()) return upper_ascii(part[k]);
  return ' ';
}

// A directory entry's character at position `k` of a field.
char name_at(const std::string& part, size_t k) {
  return k < part.size() ? upper_ascii(part[k]) : ' ';
}

bool reference_match(const std::string& pattern, const std::string& name) {
  size_t pdot = pattern.find('.');
  std::string pbase = pattern.substr(0, pdot);
  std::string pext = pdot == std::string::npos ? "" : pattern.substr(pdot + 1);
  // "." and ".." are kept in the name field of their entries.
  bool dots = name == "." || name == "..";
  size_t ndot = dots ? std::string::npos : name.find('.');
  std::string nbase = name.substr(0, ndot);
  std::string next = ndot == std::string::npos ? "" : name.substr(ndot + 1);
  for (size_t k = 0; k < 8; ++k) {
    char p = pattern_at(pbase, k);
    if (p != '?' && p != name_at(nbase, k)) return false;
  }
  for (size_t k = 0; k < 3; ++k) {
    char p = pattern_at(pext, k);  // no dot: the extension stays blank
    if (p != '?' && p != name_at(next, k)) return false;
  }
  return true;
}

const char kNameChars[] = "ABCDEZabcz0189_-$~!#%&'(){}@^";

std::string make_name(FuzzedDataProvider& in) {
  int form = in.ConsumeIntegralInRange(0, 15);
  if (form == 0) return ".";
  if (form == 1) return "..";
  std::string s;
  int base = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < base; ++i)
    s += kNameChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kNameChars - 2)];
  int ext = in.ConsumeIntegralInRange(0, 3);
  if (ext > 0) s += '.';
  for (int i = 0; i < ext; ++i)
    s += kNameChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kNameChars - 2)];
  return s;
}

// A pattern of name characters, '*' and '?' with at most one dot; fields
// may run past their width.
std::string make_pattern(FuzzedDataProvider& in) {
  std::string s;
  bool dot = false;
  int length = in.ConsumeIntegralInRange(0, 16);
  for (int i = 0; i < length; ++i) {
    int pick = in.ConsumeIntegralInRange(0, 9);
    if (pick == 0) {
      s += '*';
    } else if (pick == 1) {
      s += '?';
    } else if (pick == 2 && !dot) {
      s += '.';
      dot = true;
    } else {
      s += kNameChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kNameChars - 2)];
    }
  }
  if (s == ".") s = "*.";
  return s;
}

}  // namespace

// The reference itself must give the documented answers.
void check_reference() {
  const struct {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"AB?.TXT", "AB.TXT", true},
      {"DMP*.", "DMP1", true},
      {"DMP*.", "DMP1.TXT", false},
      {"DMP*", "DMPX", true},
      {"DMP*", "DMPX.A", false},
      {"*.*", "A", true},
      {"*.*", "..", true},
      {"*.tmp", "x.TMP", true},
      {"A*B.TXT", "AZZ.TXT", true},
      {"????????.???", "ABCDEFGH.IJK", true},
      {"README", "README.TXT", false},
      {"READMEXYZ.TXT", "README.TXT", false},
      {"READMETX.TXTS", "READMETX.TXT", true},
  };
  for (const auto& c : cases)
    FUZZ_CHECK(reference_match(c.pattern, c.name) == c.match, "reference: %s %s", c.pattern,
               c.name);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool reference_checked = (check_reference(), true);
  (void)reference_checked;
  FuzzedDataProvider in(data, size);
  const std::string name = make_name(in);
  const std::string pattern = make_pattern(in);
  const bool expected = reference_match(pattern, name);
  const bool got = dos::Dos::wildcard_match(pattern, name);
  FUZZ_CHECK(got == expected, "pattern \"%s\" name \"%s\": %d, reference %d", pattern.c_str(),
             name.c_str(), got, expected);
  return 0;
}
