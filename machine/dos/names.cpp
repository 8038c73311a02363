#include "machine/dos/names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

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

// DOSBox makes short names this way, entry by entry in the host's listing
// order: upper case, spaces dropped, leading dots dropped from a name whose
// extension is too long; a name that is not then a free 8.3 name becomes
// BASE~N.EXT, the base cut so that the whole stays within 8 characters.
// N is one more than the number of the generated name, among those of the
// same stem, that sorts last. Since DOS programs run through DOSBox must
// reach the same entries by the same paths, we number as it does, except
// where it gives one name to two entries (a real BASE~N name listed before
// the clash that is numbered into it; more than nine clashes of a base too
// short to be cut). DOSBox looks for the matching names by a binary search
// that names sorting between can lead astray (AB~1.C beside ABC~2.DEF for a
// third AB.C); there it gives a name twice, and the later clashes of that
// stem are numbered one lower than ours.
namespace {

// A host name as it stands before numbering.
struct Stem {
  std::string name;      // upper case, spaces and some leading dots gone
  size_t base = 0;       // characters before the first dot
  bool dot = false;      // an extension follows
  bool shorten = false;  // spaces, a long base or extension: never kept as is
};

Stem stem_of(std::string_view host) {
  Stem s;
  s.name.reserve(host.size());
  for (char c : host) {
    if (c == ' ') {
      s.shorten = true;
    } else {
      s.name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  size_t dot = s.name.find('.');
  if (dot != std::string::npos && s.name.size() - dot > 4) {
    s.name.erase(0, std::min(s.name.find_first_not_of('.'), s.name.size()));
    s.shorten = true;
    dot = s.name.find('.');
  }
  s.dot = dot != std::string::npos;
  s.base = s.dot ? dot : s.name.size();
  s.shorten = s.shorten || s.base > 8;
  return s;
}

size_t digits_of(unsigned n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// How much of the base stays beside ~N.
size_t kept_of(const Stem& s, size_t digits) {
  if (s.base + digits + 1 <= 8) return s.base;
  return digits < 7 ? 7 - digits : 0;
}

std::string numbered(const Stem& s, unsigned n) {
  std::string number = std::to_string(n);
  std::string out = s.name.substr(0, kept_of(s, number.size()));
  out += '~';
  out += number;
  if (s.dot) out += std::string_view(s.name).substr(s.name.rfind('.'), 4);
  if (out.size() > 12) out.resize(12);
  remove_trailing_dot(out);
  return out;
}

std::string plain_of(const Stem& s) {
  std::string out = s.name;
  remove_trailing_dot(out);
  return out;
}

// A name DOSBox keeps as it stands although it has more than one dot
// (VELTRA.3.0): it lists it but cannot open it, nor anything below it. Such
// a name is numbered as a long one is (VELTRA~1.0), so that DOS reaches the
// entry. Names that are only an extension, or end in a dot, stay as they are.
bool needs_number_for_dots(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  size_t dots = 0;
  for (char c : name) {
    if (c == '.')
      ++dots;
    else if (!allowed_char(static_cast<unsigned char>(c)))
      return false;
  }
  return dots > 1;
}

// The generated names of a folder so far: for each kept base (at most 6
// characters, packed with its length into one word), the highest number
// given for each count of digits.
class Series {
 public:
  static constexpr size_t kMostDigits = 7;

  explicit Series(size_t expected) { by_prefix_.reserve(expected); }

  // DOSBox's number for the stem: it compares the stem with a generated
  // name on the kept base (or on as much of the stem's first 8 characters
  // as the number leaves, when that is more), and takes the name that
  // sorts last among those that match.
  unsigned next(const Stem& s) const {
    const size_t compared = std::min<size_t>(s.base, 8);
    std::string best;
    unsigned best_number = 0;
    for (size_t k = 0; k <= std::min<size_t>(s.base, 6); ++k) {
      auto it = by_prefix_.find(key(std::string_view(s.name).substr(0, k)));
      if (it == by_prefix_.end()) continue;
      for (size_t d = 1; d <= kMostDigits; ++d) {
        unsigned n = it->second[d];
        // A name whose base was not cut matches only a stem no longer than
        // it plus its number (a stem going on with "~digits" aside: names
        // given twice are parted afterwards).
        if (n == 0 || compared > k + 1 + d) continue;
        std::string name = s.name.substr(0, k) + '~' + std::to_string(n);
        if (best_number == 0 || name > best) {
          best = std::move(name);
          best_number = n;
        }
      }
    }
    return best_number + 1;
  }

  void add(const Stem& s, unsigned n) {
    size_t d = digits_of(n);
    if (d > kMostDigits) return;
    unsigned& most = by_prefix_[key(std::string_view(s.name).substr(0, kept_of(s, d)))][d];
    most = std::max(most, n);
  }

 private:
  static uint64_t key(std::string_view prefix) {
    uint64_t k = 0;
    for (char c : prefix) k = k << 8 | static_cast<unsigned char>(c);
    return k | static_cast<uint64_t>(prefix.size()) << 56;
  }

  std::unordered_map<uint64_t, std::array<unsigned, kMostDigits + 1>> by_prefix_;
};

}  // namespace

std::vector<std::string> short_names(const std::vector<std::string>& host_names) {
  // First DOSBox's names, as it gives them. Its folder also holds "." and
  // "..", as the host lists them first.
  std::vector<std::string> out;
  std::vector<unsigned> numbers;  // the ~N given, 0 for a name kept as is
  out.reserve(host_names.size());
  numbers.reserve(host_names.size());
  std::unordered_map<std::string_view, size_t> count;  // views into out: it never grows
  count.reserve(host_names.size() + 2);
  count.emplace(".", 1);
  count.emplace("..", 1);
  Series series(host_names.size());
  bool mend = false;  // a name given twice, or one with dots DOSBox cannot open
  for (const std::string& host : host_names) {
    Stem s = stem_of(host);
    unsigned n = 0;
    std::string name;
    if (!s.shorten) name = plain_of(s);
    if (s.shorten || count.contains(name)) {
      n = series.next(s);
      name = numbered(s, n);
      series.add(s, n);
    }
    mend = mend || needs_number_for_dots(name);
    out.push_back(std::move(name));
    numbers.push_back(n);
    mend = ++count[out.back()] > 1 || mend;
  }
  if (!mend) return out;

  // Where DOSBox gives one name to two entries, a DOS path with that name
  // reaches the one its lookup finds: a binary search of all its entries
  // sorted by name, equal names in the host's order. That entry keeps the
  // name; the others, and the names with dots DOSBox cannot open, take
  // numbers no entry holds, so no other name moves.
  constexpr size_t kDot = static_cast<size_t>(-2), kDotDot = static_cast<size_t>(-1);
  auto name_at = [&](size_t i) -> std::string_view {
    return i == kDot ? "." : i == kDotDot ? ".." : std::string_view(out[i]);
  };
  std::vector<size_t> sorted;
  sorted.reserve(out.size() + 2);
  sorted.push_back(kDot);
  sorted.push_back(kDotDot);
  for (size_t i = 0; i < out.size(); ++i) sorted.push_back(i);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](size_t a, size_t b) { return name_at(a) < name_at(b); });
  auto found_by_lookup = [&](std::string_view name) {
    long low = 0, high = static_cast<long>(sorted.size()) - 1;
    while (low <= high) {
      long mid = (low + high) / 2;
      int res = name.compare(name_at(sorted[static_cast<size_t>(mid)]));
      if (res == 0) return sorted[static_cast<size_t>(mid)];
      if (res > 0) {
        low = mid + 1;
      } else {
        high = mid - 1;
      }
    }
    return kDot;  // not reached: the name is there
  };
  std::unordered_map<std::string_view, size_t> keeper;
  std::vector<size_t> renamed;
  for (size_t i = 0; i < out.size(); ++i) {
    if (needs_number_for_dots(out[i])) {
      renamed.push_back(i);
      continue;
    }
    if (count.at(out[i]) < 2) continue;
    auto [it, added] = keeper.try_emplace(out[i], 0);
    if (added) it->second = found_by_lookup(out[i]);
    if (it->second != i) renamed.push_back(i);
  }
  std::unordered_set<std::string> given(out.begin(), out.end());
  std::unordered_map<std::string, unsigned> next_free;  // by the base and extension numbered
  for (size_t i : renamed) {
    Stem s = stem_of(host_names[i]);
    std::string family = s.name.substr(0, std::min<size_t>(s.base, 8)) + '.' +
                         (s.dot ? s.name.substr(s.name.rfind('.') + 1, 3) : "");
    unsigned& n = next_free[family];
    n = std::max(n, numbers[i] + 1);
    std::string name = numbered(s, n);
    while (given.contains(name) || name == "." || name == "..") name = numbered(s, ++n);
    ++n;
    given.insert(name);
    out[i] = std::move(name);
  }
  return out;
}

std::string short_name_beside(std::string_view host_name,
                              const std::function<bool(std::string_view)>& taken) {
  Stem s = stem_of(host_name);
  if (!s.shorten) {
    std::string name = plain_of(s);
    if (!taken(name) && name != "." && name != ".." && !needs_number_for_dots(name)) return name;
  }
  // The lowest number free now: the folder's names stay as they were given.
  for (unsigned n = 1;; ++n) {
    std::string name = numbered(s, n);
    if (!taken(name)) return name;
  }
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

bool emulator_cannot_open(std::string_view host_name) {
  Stem s = stem_of(host_name);
  return !s.shorten && needs_number_for_dots(plain_of(s));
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
