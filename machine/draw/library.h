// The drawing library's machine side: its state, and the texts on screen
// for the transcript.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/draw/draw.h"

namespace draw {

struct ScreenText {
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;  // the text's pixel box
  int colour = 0;
  int row = 0;  // from describe_next_text; 0 when not described
  TextKind kind = TextKind::Plain;
  int box_colour = -1;  // -1: no box
  bool described = false;
};

class Library {
 public:
  Library();
  ~Library();
  // The texts on screen, in drawing order.
  const std::vector<ScreenText>& screen_texts() const;
  bool is_open() const;
  // Something other than a text was drawn over the rectangle (inclusive
  // corners): the texts whose boxes it touches are gone.
  void forget_texts(int left, int top, int right, int bottom);
  // The whole screen moved up by `lines` pixel lines: texts move with it,
  // and those that leave the top are gone.
  void scroll_texts(int lines);
  // ... the implementation keeps the rest in State.
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace draw
