// DOS key codes: how the BIOS buffers a key (its character code and its
// scan code) and how a program reads it (the character code, or 0 and then
// the scan code for a key without a character). One table for the
// programs, the script and the window.
#pragma once

#include <cstdint>

namespace kbd::keys {

// Character codes.
inline constexpr int16_t kKeyBackspace = 8;
inline constexpr int16_t kKeyTab = 9;
inline constexpr int16_t kKeyEnter = 13;
inline constexpr int16_t kKeyCtrlQ = 17;  // Ctrl-letter: the letter's place in the alphabet
inline constexpr int16_t kKeyEsc = 27;
inline constexpr int16_t kKeySpace = 32;

// Scan codes of keys without a character: the second code a program reads.
inline constexpr int16_t kScanShiftTab = 15;
inline constexpr int16_t kScanAltW = 17;  // Alt-letter: the letter key's scan code
inline constexpr int16_t kScanF1 = 59;    // F1-F10 are 59-68
inline constexpr int16_t kScanHome = 71;
inline constexpr int16_t kScanUp = 72;
inline constexpr int16_t kScanPageUp = 73;
inline constexpr int16_t kScanLeft = 75;
inline constexpr int16_t kScanRight = 77;
inline constexpr int16_t kScanEnd = 79;
inline constexpr int16_t kScanDown = 80;
inline constexpr int16_t kScanPageDown = 81;
inline constexpr int16_t kScanInsert = 82;
inline constexpr int16_t kScanDelete = 83;
inline constexpr int16_t kScanShiftF1 = 84;  // Shift-F1 to Shift-F10 from here
inline constexpr int16_t kScanCtrlF1 = 94;   // Ctrl-F1 to Ctrl-F10
inline constexpr int16_t kScanAltF1 = 104;   // Alt-F1 to Alt-F10

// Scan codes the BIOS buffers with the character of a key.
inline constexpr uint8_t kBiosEsc = 0x01;
inline constexpr uint8_t kBiosBackspace = 0x0E;
inline constexpr uint8_t kBiosTab = 0x0F;
inline constexpr uint8_t kBiosQ = 0x10;
inline constexpr uint8_t kBiosEnter = 0x1C;
inline constexpr uint8_t kBiosSpace = 0x39;

}  // namespace kbd::keys
