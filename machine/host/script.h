// The headless front end's input script.
//
// One command a line; blank lines and lines whose first non-blank character
// is '#' are ignored, and after the arguments of any command but `type` a
// blank followed by '#' starts a comment.
//
//   key NAME          Enter Tab Shift-Tab Esc Backspace Up Down Left Right Home
//                     End Delete Ctrl-Q Alt-W F1..F10 Space, or one character
//   type TEXT         the rest of the line (trailing blanks dropped), one key per
//                     character, each at its own idle
//   click X Y [right] move the pointer there and click the left (or right) button
//   move X Y          move the pointer
//   break             Ctrl-Break
//   disk L next|none|N  the next disk, no disk, or disk N (from 1) in floppy drive L
//   shot NAME         a screenshot NAME.png (letters, digits, '-', '_', '.')
//   wait MS           let MS milliseconds of virtual time pass without input
//   at-poll key NAME | at-poll click X Y [right]
//                     the key or click, kept for the program's next look at
//                     the input while it works (after DOS calls since it
//                     last waited), such as the abort poll between copy
//                     steps; a wait that comes first takes it as usual
//
// Key names other than single characters are matched without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace host {

struct ScriptCommand {
  enum class Kind { Key, Type, Click, Move, Break, Disk, Shot, Wait };
  Kind kind = Kind::Key;
  int line = 0;
  uint8_t ascii = 0, scan = 0;  // Key
  std::string text;             // Type: the characters; Shot: the name
  int x = 0, y = 0;             // Click, Move
  bool right = false;           // Click
  char drive = 'A';             // Disk
  int disk = 0;                 // Disk: -2 next, -1 none, else the 0-based disk
  uint32_t ms = 0;              // Wait
  bool at_poll = false;         // Key, Click: delivered at the next poll at work
};

// A key name as a BIOS key (ascii, scan); false for an unknown name.
bool key_by_name(std::string_view name, uint8_t& ascii, uint8_t& scan);
// The BIOS key of a typed character; false when it has none.
bool key_for_char(char c, uint8_t& ascii, uint8_t& scan);

// The whole script. On a malformed line returns false with one line in
// `error` naming the line ("script line 3: ..."). With `settings`, disk
// commands are checked against its floppy drives.
bool parse_script(std::string_view text, std::vector<ScriptCommand>& commands, std::string& error,
                  const mach::Settings* settings = nullptr);

}  // namespace host
