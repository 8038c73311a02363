#include "machine/host/no_drives.h"

#include <algorithm>
#include <iterator>

#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "machine/machine.h"

namespace host {

namespace {

// The updater's colours: yellow text in blue boxes (red for the problem)
// with a dark-grey shadow, on light grey inside a white frame.
constexpr int kBlue = 1, kRed = 4, kLightGrey = 7, kDarkGrey = 8, kYellow = 14, kWhite = 15;
constexpr int kRowOfLine[] = {-14, -8, -5, -2, 1, 4, 12};

int row_y(int row) {
  return draw::max_y() / 2 + 8 * row;
}

void boxed_line(const std::string& text, int row, int colour, int w) {
  const int y = row_y(row);
  const int left = draw::max_x() / 2 - w / 2, right = draw::max_x() / 2 + w / 2;
  const int top = y - 9, bottom = y + 7;
  draw::set_fill_style(draw::kSolidFill, kDarkGrey);
  draw::bar(left + 3, top + 3, right + 3, bottom + 3);
  draw::set_fill_style(draw::kSolidFill, colour);
  draw::bar(left, top, right, bottom);
  draw::set_colour(kYellow);
  draw::describe_next_text(row, draw::TextKind::Boxed, colour);
  draw::out_text_xy(draw::max_x() / 2, y, text.c_str());
}

}  // namespace

std::vector<std::string> no_drives_text() {
  return {
      "No drives are named, and no DOSBox configuration was found.",
      "Name the drives as DOSBox mounts them, for example:",
      "simpatch --mount C:~/dos/c --mount A:~/dos/disk1 --mount A:~/dos/disk2",
      "or take them from a DOSBox configuration:",
      "simpatch --dosbox-conf ~/.dosbox/dosbox-0.74-3.conf",
      "The manual tells more: man 6 simpatch",
      "Press any key to exit",
  };
}

int no_drives_screen(int, char**) {
  int driver = draw::kEga, mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  if (draw::result() != draw::kOk) return 2;  // the text is on standard error already
  draw::set_all_palette(draw::default_palette());
  draw::set_bk_colour(kLightGrey);
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  draw::clear_device();
  draw::set_colour(kWhite);
  draw::set_line_style(draw::kSolidLine, 0, draw::kThickWidth);
  draw::rectangle(0, 0, draw::max_x(), draw::max_y());
  draw::set_line_style(draw::kSolidLine, 0, draw::kNormWidth);
  // One width for every box, as the updater's standard box.
  const std::vector<std::string> lines = no_drives_text();
  int width = 400;
  for (const std::string& line : lines)
    width = std::max(width, draw::text_width(line.c_str()) + 24);
  for (size_t i = 0; i < lines.size() && i < std::size(kRowOfLine); ++i)
    boxed_line(lines[i], kRowOfLine[i], i == 0 ? kRed : kBlue, width);
  if (kbd::read_key() == 0) kbd::read_key();  // a special key's scan code
  draw::close();
  return 2;
}

}  // namespace host
