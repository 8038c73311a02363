// The critical-error hook and its dialog.
#include "simpatch/device_error/device_error.h"

#include <cstdio>

#include "machine/console/console.h"
#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "simpatch/screen/screen.h"

namespace {

const char* const device_error_texts[16] = {
    "write protect",        "unknown unit",       "drive not ready",
    "unknown command",      "data error (CRC)",   "bad request",
    "seek error",           "unknown media type", "sector not found",
    "printer out of paper", "write fault",        "read fault",
    "general failure",      "reserved",           "reserved",
    "invalid disk change",
};
const char kUnknownErrorText[] = "unknown error";

// Holds the longest message: 38 characters.
char message_buffer[40];

// Bit 15 of the status word tells the two kinds apart: 0x1902 is a disk error, 0x8000 is not.
bool is_disk_error(const dos::CriticalError& error) {
  return (error.status & 0x8000) == 0;
}

}  // namespace

const char* device_error_message(const dos::CriticalError& error) {
  if (!is_disk_error(error)) return "Device Error";
  // The high byte is dropped: 0x0104 selects entry 4, "data error (CRC)".
  unsigned code = error.code & 0xFF;
  const char* text = code < 16 ? device_error_texts[code] : kUnknownErrorText;
  // The drive DOS names for the failing call (low byte of the status,
  // 0 = A), not the one the updater came from: a write-protect on C: must
  // not send the user to the floppy.
  unsigned number = error.status & 0xFF;
  char drive = number < 26 ? static_cast<char>('A' + number) : '?';
  snprintf(message_buffer, sizeof message_buffer, "Error: %s on drive %c", text, drive);
  // The next disk error overwrites the text handed out here.
  return message_buffer;
}

dos::CriticalResult device_error_handler(const dos::CriticalError& error) {
  const char* message = device_error_message(error);
  bool disk = is_disk_error(error);
  if (!draw::is_open()) {
    // No screen for the dialog: say so on the console and let the call fail.
    console::printf("%s\n", message);
    return {dos::CriticalAnswer::Fail, disk ? 0 : 2};
  }
  if (device_error_dialog(message) == 0) return {dos::CriticalAnswer::Ignore, 0};
  // For a non-disk error Try does not retry: the call fails with code 2, the same as without a
  // screen.
  if (!disk) return {dos::CriticalAnswer::Fail, 2};
  return {dos::CriticalAnswer::Retry, 0};
}

int16_t device_error_dialog(const char* message) {
  draw::clear_device();
  place_line(message, 0, kBoxed, kCentred);
  TextRect try_again = place_option("", " Try", "  the drive again.", nullptr, 9);
  TextRect ignore = place_option("", " Ignore", "  the error.", nullptr, 12);
  TextRect quit = place_option("", " Quit", "  the update program.", nullptr, 15);
  beep();
  point_at(try_again, 1);
  // 1 is Try, 2 Ignore, 3 Quit. This number only feeds the stepping; Enter goes by where the
  // pointer stands.
  int16_t selection = 1;
  for (;;) {
    while (kbd::key_waiting()) kbd::read_key();
    int16_t key = 0;
    int16_t state = wait_key_or_click(&key);
    hide_pointer();
    if (key == 9) {
      selection = step_selection(selection, 1, 3, try_again, ignore, quit, quit, quit);
      continue;
    }
    // 0 announces a special key whose scan code comes with the next read. It is taken here, before
    // the drain at the top of the loop would discard it. Up, Right and Shift-Tab (72, 77, 15) step
    // back; Down and Left (80, 75) step forward.
    if (key == 0) {
      int scan = kbd::read_key();
      if (scan == 72 || scan == 77 || scan == 15)
        selection = step_selection(selection, 0, 3, try_again, ignore, quit, quit, quit);
      else if (scan == 80 || scan == 75)
        selection = step_selection(selection, 1, 3, try_again, ignore, quit, quit, quit);
      else
        point_at(try_again, 0);
      continue;
    }
    // Enter (13) counts as a press at the pointer's place, hence the fixed state of 1 in the
    // second test.
    auto chosen = [&](TextRect r) {
      return pointer_in_rect(r, state) == 1 || (key == 13 && pointer_in_rect(r, 1) == 1);
    };
    if (chosen(quit)) throw QuitFromDeviceError{};
    if (chosen(ignore)) {
      draw::clear_device();
      return 0;
    }
    if (chosen(try_again)) {
      draw::clear_device();
      return 1;
    }
    // Reached by a key without a role or a click outside the options. The selection is left alone,
    // so the next step goes on from it.
    point_at(try_again, 0);
  }
}
