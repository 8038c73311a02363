/*
 * Works out which drives the [autoexec] section of a DOSBox configuration leaves mounted, going by
 * the text alone: no path is looked up on the host. parse_dosbox_conf finds the section and hands
 * its lines one by one to read_line, which changes the shared ConfDrives in place, so a later line
 * overrides an earlier one for the same letter. A line that cannot be used adds a warning and
 * leaves the drives as they were.
 */
#include "machine/host/dosbox_conf.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace host {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// '\r' counts as blank, so trimming also takes off the rest of a CR LF line end.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct Word {
  std::string text;
  bool quoted = false;  // held a quote: never an option
};

// Words at blanks, a double-quoted stretch kept whole (its quotes dropped);
// nullopt for a quote left open.
std::optional<std::vector<Word>> split_words(std::string_view line) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) break;
    Word w;
    bool open = false;
    // A quote may open or close in the middle of a word: "/my games"/old is the single word /my
    // games/old. An empty pair of quotes still gives a word, with empty text.
    while (i < line.size() && (open || !blank(line[i]))) {
      if (line[i] == '"') {
        open = !open;
        w.quoted = true;
      } else {
        w.text += line[i];
      }
      ++i;
    }
    if (open) return std::nullopt;
    words.push_back(std::move(w));
  }
  return words;
}

// The options of mount and imgmount that take a value, and those that do not.
constexpr std::string_view kValued[] = {"t",  "label", "freesize", "size",
                                        "fs", "usecd", "ide",      "o"};
constexpr std::string_view kFlags[] = {"u",         "ro",         "pr",        "ioctl",
                                       "noioctl",   "aspi",       "ioctl_dx",  "ioctl_dio",
                                       "ioctl_mci", "nocachedir", "noioctl_dx"};

template <size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The line as a warning names it: short, on one line.
std::string shown(std::string_view line) {
  constexpr size_t kLongest = 60;
  if (line.size() <= kLongest) return std::string(line);
  return std::string(line.substr(0, kLongest)) + "...";
}

// One line of [autoexec]: a drive set or taken away, a warning, or nothing.
void read_line(std::string_view line, ConfDrives& out, const std::string& conf_folder,
               const std::string& home, const std::string& where,
               const std::function<void(const std::string&)>& warn) {
  while (!line.empty() && line.front() == '@') line = trimmed(line.substr(1));
  // A line starting with '%' or ':' (a variable or a label) is passed over without a warning.
  if (line.empty() || line.front() == '#' || line.front() == '%' || line.front() == ':') return;
  size_t command_end = 0;
  while (command_end < line.size() && !blank(line[command_end])) ++command_end;
  const std::string command = lower(line.substr(0, command_end));
  if (command != "mount" && command != "imgmount") return;  // rem, and what mounts nothing
  const bool image = command == "imgmount";

  // Split only once the command is known, so an odd quote in some other command, such as an echo,
  // raises no warning.
  std::optional<std::vector<Word>> words = split_words(line.substr(command_end));
  if (!words) return warn("a quote is not closed");
  std::vector<std::string> positional;
  std::string type;
  bool unmount = false, read_only = false;
  for (size_t i = 0; i < words->size(); ++i) {
    const Word& w = (*words)[i];
    // A lone "-" is no option either and counts as a positional word.
    if (w.quoted || w.text.size() < 2 || w.text[0] != '-') {
      positional.push_back(w.text);
      continue;
    }
    const std::string option = lower(std::string_view(w.text).substr(1));
    if (listed(kValued, option)) {
      if (i + 1 >= words->size()) return warn(w.text + " needs a value");
      if (option == "t") type = lower((*words)[i + 1].text);
      // Steps over the value, which would otherwise be taken for a drive letter or path: in "-t
      // floppy c /dos" the letter is c.
      ++i;
    } else if (listed(kFlags, option)) {
      unmount |= option == "u";
      read_only |= option == "ro";
    } else {
      return warn("unknown option " + w.text);
    }
  }
  if (positional.empty()) return warn("no drive letter");
  std::string letter_word = positional[0];
  if (letter_word.size() == 2 && letter_word[1] == ':') letter_word.pop_back();
  // Anything but a single character becomes 0, which the range check below turns away.
  char letter = letter_word.size() == 1 ? letter_word[0] : 0;
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') {
    if (image && !letter_word.empty() &&
        std::all_of(letter_word.begin(), letter_word.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
      return warn("a drive number is for booting, not a drive letter");
    return warn("not a drive letter: " + positional[0]);
  }
  auto forget = [&] {
    std::erase_if(out.drives, [&](const ConfDrive& d) { return d.letter == letter; });
  };
  // Comes before the path checks, since "mount -u d" names no folder.
  if (unmount) return forget();
  positional.erase(positional.begin());
  const bool cdrom = type == "cdrom" || type == "iso";
  // The plain type belongs to the command: "hdd" is accepted only for imgmount and "dir" only for
  // mount.
  if (!(type.empty() || type == "floppy" || cdrom || type == (image ? "hdd" : "dir")))
    return warn("drive type " + type + " is not used");
  if (positional.empty()) return warn(image ? "no image file" : "no folder");
  if (!image && positional.size() > 1)
    return warn("one folder expected (a path with blanks goes in quotes)");
  ConfDrive d;
  d.letter = letter;
  d.where = where;
  // The letter alone decides this: A and B are floppies whatever -t says.
  d.floppy = letter <= 'B';
  d.read_only = read_only || cdrom;
  for (const std::string& p : positional) {
    std::string path = p;
    // Only "~" itself and "~/..." mean the home folder: with home "/h", "~/dos" becomes "/h/dos".
    // A name like "~x" is an ordinary relative path, taken from the configuration's folder.
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
      if (home.empty()) return warn("no home folder for ~");
      path = home + path.substr(1);
    } else if (path.empty() || path[0] != '/') {
      path = conf_folder + (conf_folder.empty() || conf_folder.back() == '/' ? "" : "/") + path;
    }
    d.paths.push_back(std::move(path));
  }
  // A floppy drive keeps all its paths, in the order given. For other drives the extra ones are
  // dropped with a warning, but the drive is still mounted.
  if (!d.floppy && d.paths.size() > 1) {
    warn(std::string("drive ") + letter + ": takes one disk: the first is mounted");
    d.paths.resize(1);
  }
  // Done only after every check has passed, so a faulty line does not take away an earlier mount
  // of the letter. It also keeps one entry for each letter.
  forget();
  out.drives.push_back(std::move(d));
}

}  // namespace

ConfDrives parse_dosbox_conf(std::string_view text, const std::string& conf_folder,
                             const std::string& home, std::string_view name) {
  ConfDrives out;
  bool in_autoexec = false;
  // Counts every line from 1, blank ones and headings included, so a warning gives the line number
  // an editor shows.
  for (size_t number = 1; !text.empty(); ++number) {
    size_t nl = text.find('\n');
    std::string_view line = trimmed(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.front() == '[') {
      line.remove_prefix(1);
      // A heading without ']' is taken to its end. Any other heading ends the section, and a
      // second [autoexec] takes it up again.
      in_autoexec = lower(trimmed(line.substr(0, line.find(']')))) == "autoexec";
      continue;
    }
    if (!in_autoexec) continue;
    const std::string where = std::string(name) + ":" + std::to_string(number);
    read_line(line, out, conf_folder, home, where, [&](const std::string& why) {
      out.warnings.push_back(where + ": " + shown(line) + ": " + why);
    });
  }
  return out;
}

}  // namespace host
