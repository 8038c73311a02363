// Screen and input toolkit: layout on the row grid, text lines and buttons,
// the pointer and keyboard selection, planar pictures.
#pragma once

#include <cstdint>

#include "simpatch/shared/shared.h"

// --- layout and text lines --------------------------------------------------
void clear_panel(int16_t mode);  // 0 work area; 1 picture and border; other: picture, no border
void draw_border();
void fill_message_band();
TextRect draw_button_box(int16_t width, int16_t y, int16_t offset);
// boxed 1 draws a box; column -1 centred, -2 centred highlighted, -3 centred
// input field, >= 0 left-aligned at x = 19 + column.
TextRect place_line(const char* text, int16_t row, int16_t boxed, int16_t column);
// nullptr is an absent string; "" is present.
TextRect place_option(const char* label, const char* button, const char* text,
                      const char* second_button, int16_t row);
void place_cursor(const char* text, int16_t row);
void draw_cursor(int16_t on);
int16_t blink_wait();

// --- mouse interface ----------------------------------------------------------
extern const uint16_t mouse_pointer_shape[34];  // hot spot x, y, 16 screen mask, 16 cursor mask
void init_mouse();
void limit_mouse();
void show_mouse();
void hide_mouse();
void move_mouse(int16_t x, int16_t y);
int16_t read_mouse_buttons();
int16_t read_mouse_x();
int16_t read_mouse_y();
void load_mouse_shape(const uint16_t* table);

// --- pointer, keys and prompts ----------------------------------------------------
void point_at(TextRect r, int16_t move);
void hide_pointer();
int16_t pointer_in_rect(TextRect r, int16_t click);
int16_t wait_key_or_click(int16_t* key);
int16_t poll_escape(TextRect r);
int16_t step_selection(int16_t current, int16_t direction, int16_t count, TextRect r1, TextRect r2,
                       TextRect r3, TextRect r4, TextRect r5);
int16_t choose_of_two(TextRect first, TextRect quit, TextRect third, int16_t count);
void beep();

// --- planar pictures ----------------------------------------------------------
// A picture: word 0 width, word 1 height, then the pixel words (four 4-bit
// pixels each, most significant nibble first), as one stream.
using PlanarPicture = uint16_t;
int16_t put_planar_image(uint16_t x, uint16_t y, uint16_t transparent,
                         const PlanarPicture* picture);
extern const PlanarPicture background_picture[];  // 640 x 124
extern const PlanarPicture arrow_picture[];       // 11 x 16
