#include "machine/dos/names.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dos::names {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// One trailing dot goes, except from "." and "..".
void remove_trailing_dot(std::string& name) {
  if (name.empty() || name.back() != '.') return;
  if (name.size() == 1 || (name.size() == 2 && name[0] == '.')) return;
  name.pop_back();
}

struct Made {
  std::string short_name;
  int number = 0;  // the ~N, 0 when the host name is kept
};

// Compares a candidate with a generated short name on the part that the
// number leaves of it, so "LONGFILENAME.TXT" meets "LONGFI~1.TXT" and
// "LONGF~10.TXT" alike.
int compare_short(const std::string& candidate, const std::string& short_name) {
  size_t tilde = short_name.find('~');
  if (tilde == std::string::npos) return std::strcmp(candidate.c_str(), short_name.c_str());
  size_t count1 = tilde;
  size_t number_size = std::strcspn(short_name.c_str() + tilde, ".");
  size_t count2 = std::min<size_t>(std::strcspn(candidate.c_str(), "."), 8);
  if (count2 > count1 + number_size) count1 = count2 - number_size;
  return std::strncmp(candidate.c_str(), short_name.c_str(), count1);
}

// 1 + the number of the last generated name with the same stem; the list is
// sorted by short name.
int next_number(const std::vector<const Made*>& generated, const std::string& candidate) {
  long low = 0, high = static_cast<long>(generated.size()) - 1;
  int found = 0;
  while (low <= high) {
    long mid = (low + high) / 2;
    int res = compare_short(candidate, generated[mid]->short_name);
    if (res > 0) {
      low = mid + 1;
    } else if (res < 0) {
      high = mid - 1;
    } else {
      do {
        found = generated[mid]->number;
        ++mid;
      } while (mid < static_cast<long>(generated.size()) &&
               compare_short(candidate, generated[mid]->short_name) == 0);
      break;
    }
  }
  return found + 1;
}

void insert_sorted(std::vector<const Made*>& list, const Made* made) {
  auto it = std::upper_bound(list.begin(), list.end(), made, [](const Made* a, const Made* b) {
    return a->short_name < b->short_name;
  });
  list.insert(it, made);
}

bool taken(const std::vector<const Made*>& all, const std::string& name) {
  std::string key = name;
  remove_trailing_dot(key);
  auto it = std::lower_bound(all.begin(), all.end(), key,
                             [](const Made* a, const std::string& k) { return a->short_name < k; });
  return it != all.end() && (*it)->short_name == key;
}

constexpr bool allowed_by_dos(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return c != 0 &&
         std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Asked of every character of every path: a table.
constexpr std::array<bool, 256> kAllowed = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<size_t>(c)] = allowed_by_dos(static_cast<unsigned char>(c));
  return t;
}();

bool allowed_char(unsigned char c) {
  return kAllowed[c];
}

}  // namespace

// The emulator our users run makes short names this way: upper case, spaces
// dropped, leading dots dropped from a name whose extension is too long,
// and BASE~N.EXT for any name that is not already a free 8.3 name, N
// counting the earlier names with the same stem. The emulator numbers in
// the host's directory order, which differs between file systems; we number
// in sorted host order, so a folder lists the same everywhere.
namespace {

// A host name that upper-cased is its own short name: no spaces, at most
// one dot, neither first nor last, with 1 to 8 characters before it and at
// most 3 after.
bool plain_short(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == 0 || name.empty() || name.back() == '.') return false;
  if (name.find(' ') != std::string_view::npos) return false;
  if (dot == std::string_view::npos) return name.size() <= 8;
  return dot <= 8 && name.size() - dot - 1 <= 3 &&
         name.find('.', dot + 1) == std::string_view::npos;
}

}  // namespace

std::vector<std::string> short_names(const std::vector<std::string>& host_names) {
  // Most folders hold only names that are short names already: those keep
  // them, upper-cased, as long as no two become the same.
  {
    std::vector<std::string> out;
    out.reserve(host_names.size());
    bool plain = true;
    for (const std::string& n : host_names) {
      if (!plain_short(n)) {
        plain = false;
        break;
      }
      out.push_back(upper(n));
    }
    if (plain && out.size() < 2) return out;
    if (plain) {
      std::vector<std::string_view> sorted(out.begin(), out.end());
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return out;
    }
  }
  std::vector<Made> made(host_names.size());
  std::vector<const Made*> all;        // every entry so far, by short name
  std::vector<const Made*> generated;  // the ~N names so far, by short name
  for (size_t i = 0; i < host_names.size(); ++i) {
    std::string name;
    bool make_short = false;
    for (char c : upper(host_names[i])) {
      if (c == ' ') {
        make_short = true;
      } else {
        name += c;
      }
    }
    size_t dot = name.find('.');
    size_t base_len = name.size();
    if (dot != std::string::npos) {
      if (name.size() - dot > 4) {
        size_t lead = name.find_first_not_of('.');
        name.erase(0, lead == std::string::npos ? name.size() : lead);
        make_short = true;
      }
      dot = name.find('.');
      base_len = dot == std::string::npos ? name.size() : dot;
    }
    make_short = make_short || base_len > 8 || taken(all, name);
    Made& m = made[i];
    if (make_short) {
      m.number = next_number(generated, name);
      std::string digits = std::to_string(m.number);
      size_t keep = base_len + digits.size() + 1 > 8 ? 8 - digits.size() - 1 : base_len;
      m.short_name = name.substr(0, keep) + "~" + digits;
      if (dot != std::string::npos) {
        m.short_name += name.substr(name.rfind('.'), 4);
        if (m.short_name.size() > 12) m.short_name.resize(12);
      }
      insert_sorted(generated, &m);
    } else {
      m.short_name = name;
    }
    remove_trailing_dot(m.short_name);
    insert_sorted(all, &m);
  }
  std::vector<std::string> out;
  out.reserve(made.size());
  for (auto& m : made) out.push_back(m.short_name);
  return out;
}

bool valid_name(std::string_view name) {
  // One pass: at most 8 allowed characters, then at most one dot and 1 to 3
  // more.
  size_t base = 0, ext = 0;
  bool dot = false;
  for (char ch : name) {
    if (ch == '.') {
      if (dot) return false;
      dot = true;
    } else if (!allowed_char(static_cast<unsigned char>(ch))) {
      return false;
    } else if (dot ? ++ext > 3 : ++base > 8) {
      return false;
    }
  }
  return base > 0 && (!dot || ext > 0);
}

bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  if (base.size() < 3 || base.size() > 4) return false;
  char b[4];
  for (size_t i = 0; i < base.size(); ++i)
    b[i] = base[i] >= 'a' && base[i] <= 'z' ? static_cast<char>(base[i] - 'a' + 'A') : base[i];
  std::string_view upper_base(b, base.size());
  static constexpr std::array<std::string_view, 11> kDevices = {
      "CON", "NUL", "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  return std::find(kDevices.begin(), kDevices.end(), upper_base) != kDevices.end();
}

std::string parse_element(std::string_view element, bool wildcards) {
  if (element == "." || element == "..") return std::string(element);
  // Name and extension as DOS cuts them; only what is kept must be allowed,
  // but a second dot anywhere refuses the whole.
  char base[8];
  char ext[3];
  size_t base_size = 0, ext_size = 0;
  bool in_ext = false;
  for (char raw : element) {
    char c = raw >= 'a' && raw <= 'z' ? static_cast<char>(raw - 'a' + 'A') : raw;
    if (c == '.') {
      if (in_ext) return {};
      in_ext = true;
    } else if (!in_ext) {
      if (base_size < sizeof base) base[base_size++] = c;
    } else if (ext_size < sizeof ext) {
      ext[ext_size++] = c;
    }
  }
  if (base_size == 0) return {};
  auto allowed = [wildcards](char c) {
    return allowed_char(static_cast<unsigned char>(c)) || (wildcards && (c == '?' || c == '*'));
  };
  if (!std::all_of(base, base + base_size, allowed) || !std::all_of(ext, ext + ext_size, allowed))
    return {};
  std::string out(base, base_size);
  if (ext_size > 0) {
    out += '.';
    out.append(ext, ext_size);
  }
  return out;
}

namespace {

// The 11-character template: 8 name and 3 extension characters,
// blank-filled; '*' fills the rest of its field with '?'; the extension is
// filled only when there is a dot.
std::array<char, 11> make_template(std::string_view text) {
  std::array<char, 11> t;
  t.fill(' ');
  std::string s = upper(text);
  size_t dot = s.find('.');
  auto fill = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) t[at + j] = '?';
        return;
      }
      t[at + i] = part[i];
    }
  };
  if (s == "." || s == "..") {
    fill(s, 0, 8);
    return t;
  }
  fill(std::string_view(s).substr(0, dot), 0, 8);
  if (dot != std::string::npos) fill(std::string_view(s).substr(dot + 1), 8, 3);
  return t;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  auto p = make_template(pattern);
  auto n = make_template(name);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

}  // namespace dos::names
