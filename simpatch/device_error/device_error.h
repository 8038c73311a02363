// The critical-error hook and its dialog.
#pragma once

#include <cstdint>

#include "machine/dos/dos.h"

// Thrown by the dialog's Quit from inside the hook. It leaves the DOS call
// that met the error; the entry procedure catches it and ends the run
// through abort_update, outside the hook.
struct QuitFromDeviceError {};

// The hook: answers DOS (retry, ignore), fails the interrupted call, or
// throws QuitFromDeviceError.
dos::CriticalResult device_error_handler(const dos::CriticalError& error);

// The dialog: 1 for Try, 0 for Ignore; Quit throws QuitFromDeviceError.
int16_t device_error_dialog(const char* message);

// The message shown for an error: "Error: <text> on drive <L>", L the
// drive DOS reports, for a disk error; "Device Error" otherwise. Points into a static buffer.
const char* device_error_message(const dos::CriticalError& error);
