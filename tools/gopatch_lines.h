// The lines of a stand-in patch file (PATCHFORMAT.md): one command a line,
// ending in CR LF or LF; anything else is passed over.
#pragma once

#include <string_view>

namespace gopatch {

enum class Command { None, Create, Append, Touch };

struct Line {
  Command command = Command::None;
  std::string_view name;  // the DOS file name, up to the next blank
  std::string_view text;  // APPEND: the rest of the line
};

// Takes the next line off `rest`.
inline Line next_line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Line out;
  struct Keyword {
    std::string_view word;
    Command command;
  };
  for (Keyword k : {Keyword{"CREATE ", Command::Create}, Keyword{"APPEND ", Command::Append},
                    Keyword{"TOUCH ", Command::Touch}}) {
    if (!line.starts_with(k.word)) continue;
    std::string_view args = line.substr(k.word.size());
    size_t blank = args.find(' ');
    out.name = args.substr(0, blank);
    if (out.name.empty()) return out;
    out.text = blank == std::string_view::npos ? std::string_view() : args.substr(blank + 1);
    out.command = k.command;
    return out;
  }
  return out;
}

}  // namespace gopatch
