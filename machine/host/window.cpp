#include "machine/host/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "machine/dos/dos_machine.h"
#include "machine/draw/library.h"
#include "machine/host/script.h"
#include "machine/input/devices.h"
#include "machine/input/keys.h"
#include "version.h"

namespace fs = std::filesystem;

namespace host {

namespace {

constexpr int kW = mach::Machine::kWidth;
constexpr int kH = mach::Machine::kHeight;
constexpr uint64_t kPumpEveryMs = 2;      // poll() looks at host events this often
constexpr uint64_t kBusyPresentMs = 16;   // and presents a changed frame this often
constexpr uint32_t kCutShortMs = 250;     // a polling sleep up to this long ends on input
constexpr uint32_t kBlockedIdleMs = 100;  // a key read waits this long per idle
constexpr uint64_t kWarpHoldMs = 250;     // motion other than the warp's own is stale this long
constexpr uint64_t kSecondStopMs = 2000;  // a second request to stop this much later ends a child
constexpr int kAudioRate = 44100;

uint64_t steady_us() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "A:\SIMPATCH.EXE" -> "SIMPATCH".
std::string program_name(const std::string& dos_path) {
  std::string name = dos_path.substr(dos_path.find_last_of("\\:") + 1);
  name = name.substr(0, name.find('.'));
  return name.empty() ? "SIMPATCH" : upper(name);
}

using namespace kbd::keys;

constexpr uint8_t code(int16_t c) {
  return static_cast<uint8_t>(c);
}

// A non-character key as the BIOS buffers it; false for keys that type a
// character (they come as text) and keys the PC keyboard has not.
bool special_key(const SDL_Keysym& k, uint8_t& ascii, uint8_t& scan) {
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  const bool numlock = (k.mod & KMOD_NUM) != 0;
  ascii = 0;
  switch (k.scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      ascii = code(kKeyEnter), scan = kBiosEnter;
      return true;
    case SDL_SCANCODE_TAB:
      if (shift)
        scan = code(kScanShiftTab);
      else
        ascii = code(kKeyTab), scan = kBiosTab;
      return true;
    case SDL_SCANCODE_ESCAPE:
      ascii = code(kKeyEsc), scan = kBiosEsc;
      return true;
    case SDL_SCANCODE_BACKSPACE:
      ascii = code(kKeyBackspace), scan = kBiosBackspace;
      return true;
    case SDL_SCANCODE_UP:
      scan = code(kScanUp);
      return true;
    case SDL_SCANCODE_DOWN:
      scan = code(kScanDown);
      return true;
    case SDL_SCANCODE_LEFT:
      scan = code(kScanLeft);
      return true;
    case SDL_SCANCODE_RIGHT:
      scan = code(kScanRight);
      return true;
    case SDL_SCANCODE_HOME:
      scan = code(kScanHome);
      return true;
    case SDL_SCANCODE_END:
      scan = code(kScanEnd);
      return true;
    case SDL_SCANCODE_PAGEUP:
      scan = code(kScanPageUp);
      return true;
    case SDL_SCANCODE_PAGEDOWN:
      scan = code(kScanPageDown);
      return true;
    case SDL_SCANCODE_INSERT:
      scan = code(kScanInsert);
      return true;
    case SDL_SCANCODE_DELETE:
      scan = code(kScanDelete);
      return true;
    default:
      break;
  }
  if (k.scancode >= SDL_SCANCODE_F1 && k.scancode <= SDL_SCANCODE_F10) {
    const int base = (k.mod & KMOD_ALT)    ? kScanAltF1
                     : (k.mod & KMOD_CTRL) ? kScanCtrlF1
                     : shift               ? kScanShiftF1
                                           : kScanF1;
    scan = static_cast<uint8_t>(base + (k.scancode - SDL_SCANCODE_F1));
    return true;
  }
  // The keypad without Num Lock is the cursor block.
  if (!numlock) {
    static constexpr struct {
      SDL_Scancode code;
      uint8_t scan;
    } kPad[] = {
        {SDL_SCANCODE_KP_8, code(kScanUp)},     {SDL_SCANCODE_KP_2, code(kScanDown)},
        {SDL_SCANCODE_KP_4, code(kScanLeft)},   {SDL_SCANCODE_KP_6, code(kScanRight)},
        {SDL_SCANCODE_KP_7, code(kScanHome)},   {SDL_SCANCODE_KP_1, code(kScanEnd)},
        {SDL_SCANCODE_KP_9, code(kScanPageUp)}, {SDL_SCANCODE_KP_3, code(kScanPageDown)},
        {SDL_SCANCODE_KP_0, code(kScanInsert)}, {SDL_SCANCODE_KP_PERIOD, code(kScanDelete)}};
    for (const auto& p : kPad) {
      if (k.scancode == p.code) {
        scan = p.scan;
        return true;
      }
    }
  }
  return false;
}

// Whether a window manager runs that can put a window full screen: on X,
// one that says so on the root window. Without one, asking SDL for full
// screen leaves the window at its size while SDL draws for the desktop's.
bool window_manager_runs(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  // Xlib is SDL's own, loaded already; its functions are looked up there.
  void* xlib = SDL_LoadObject("libX11.so.6");
  if (!xlib) return true;
  auto intern = reinterpret_cast<decltype(&XInternAtom)>(SDL_LoadFunction(xlib, "XInternAtom"));
  auto property =
      reinterpret_cast<decltype(&XGetWindowProperty)>(SDL_LoadFunction(xlib, "XGetWindowProperty"));
  auto release = reinterpret_cast<decltype(&XFree)>(SDL_LoadFunction(xlib, "XFree"));
  bool runs = true;
  if (intern && property && release) {
    Display* display = info.info.x11.display;
    const Atom check = intern(display, "_NET_SUPPORTING_WM_CHECK", True);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    runs = check != None &&
           property(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                    &format, &items, &after, &data) == Success &&
           items == 1;
    if (data) release(data);
  }
  SDL_UnloadObject(xlib);
  return runs;
#else
  (void)window;
  return true;
#endif
}

}  // namespace

namespace {

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// The sound library SDL opens reports a missing sound device on standard
// error, eight lines of it; without a device the beep is silent and says
// nothing. The library stays loaded, so SDL finds the quiet one.
void quiet_alsa() {
  static const bool done = [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto set_handler =
        reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler) set_handler(&alsa_quiet);
    return true;
  }();
  (void)done;
}

}  // namespace

// The speaker: a square wave at the tone's frequency.
struct Window::Audio {
  SDL_AudioDeviceID device = 0;
  bool failed = false;
  std::atomic<uint32_t> hz{0};
  double phase = 0;  // only touched by the audio thread

  static void fill(void* self, Uint8* stream, int len) {
    auto* a = static_cast<Audio*>(self);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const uint32_t hz = a->hz.load();
    for (int i = 0; i < len / 2; ++i) {
      if (hz == 0) {
        out[i] = 0;
        continue;
      }
      a->phase += static_cast<double>(hz) / kAudioRate;
      if (a->phase >= 1) a->phase -= 1;
      out[i] = a->phase < 0.5 ? 6000 : -6000;
    }
  }

  ~Audio() {
    if (device != 0) SDL_CloseAudioDevice(device);
    if (device != 0 || failed) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void set(uint32_t frequency) {
    hz.store(frequency);
    if (frequency > 0 && device == 0 && !failed) {
      // Opened at the first tone: a silent program keeps no audio thread.
      quiet_alsa();
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        failed = true;
        return;
      }
      SDL_AudioSpec want{}, have{};
      want.freq = kAudioRate;
      want.format = AUDIO_S16SYS;
      want.channels = 1;
      want.samples = 512;
      want.callback = &Audio::fill;
      want.userdata = this;
      device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
      if (device == 0) {
        failed = true;
        return;
      }
    }
    if (device != 0) SDL_PauseAudioDevice(device, frequency == 0 ? 1 : 0);
  }
};

Window::Window(mach::Machine& machine, const Options& options)
    : machine_(machine),
      options_(options),
      name_(program_name(options.settings.start_path)),
      frame_(static_cast<size_t>(kW) * kH * 3),
      recorder_(machine, options.shots_dir, options.transcript_path,
                [quiet = options.quiet](const std::string& line) {
                  if (!quiet) std::fprintf(stderr, "%s\n", line.c_str());
                }),
      audio_(std::make_unique<Audio>()) {}

Window::~Window() {
  if (terminal_) ::tcsetattr(0, TCSANOW, terminal_.get());
  audio_.reset();
  close_screen();
  if (video_ready_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}

bool Window::open_screen(std::string& error) {
  if (window_) return true;
  if (!video_ready_) {
    // Drawing in software: a 640 x 350 frame needs no GPU, and loading a GL
    // driver costs more CPU at start-up than a whole run of waiting. The
    // environment (SDL_RENDER_DRIVER, SDL_FRAMEBUFFER_ACCELERATION) still
    // decides when set.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Without a display named, SDL's probing only prints library chatter
    // (Wayland's on a missing runtime folder): ask X11 for an X display,
    // and nothing at all for none; SDL_VIDEODRIVER still decides.
    const char* x11 = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
      if ((wayland == nullptr || *wayland == 0) && (x11 == nullptr || *x11 == 0)) {
        no_display_ = true;
        error = "no display";
        return false;
      }
      if (wayland == nullptr || *wayland == 0) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      no_display_ = true;
      error = SDL_GetError();
      return false;
    }
    // SDL falls back to drivers that show nothing; only asked for by name
    // (tests) do they count as a screen.
    const std::string driver = lower(SDL_GetCurrentVideoDriver());
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") &&
        (asked == nullptr || lower(asked).find(driver) == std::string::npos)) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      no_display_ = true;
      error = "no display";
      return false;
    }
    video_ready_ = true;
  }
  const int frame_h = options_.square_pixels ? kH : 480;
  int scale = options_.scale;
  if (scale <= 0) {
    // The largest whole multiple that leaves room on the display.
    SDL_Rect usable{0, 0, 1024, 768};
    SDL_GetDisplayUsableBounds(0, &usable);
    scale = 1;
    while (kW * (scale + 1) <= usable.w * 9 / 10 && frame_h * (scale + 1) <= usable.h * 9 / 10)
      ++scale;
  }
  const Uint32 flags = SDL_WINDOW_RESIZABLE;
  window_ = SDL_CreateWindow(name_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             kW * scale, frame_h * scale, flags);
  if (window_) {
    renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, nullptr);
      renderer_ = SDL_CreateRenderer(window_, -1, 0);
    }
  }
  if (renderer_) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kW, kH);
  }
  if (!texture_) {
    error = SDL_GetError();
    close_screen();
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kW / 2, frame_h / 2);
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StartTextInput();
  update_title();
  presented_version_ = ~uint64_t{0};
  if (options_.fullscreen) set_fullscreen(true);
  present_if_changed(true);
  return true;
}

void Window::close_screen() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  window_ = nullptr;
  shown_ = false;
  own_fullscreen_ = false;
}

std::string Window::title() const {
  std::string t = name_;
  char drive = disk_drive();
  if (drive == 0) return t;
  const dos::Dos& d = machine_.dos();
  const int count = d.disk_count(drive);
  const int in = d.inserted_disk(drive);
  t += std::string(" - drive ") + drive + ": ";
  if (in < 0)
    t += "no disk - Ctrl-F4 puts disk 1 in";
  else
    t += "disk " + std::to_string(in + 1) + " of " + std::to_string(count) +
         " - Ctrl-F4 next disk, Ctrl-F3 takes it out";
  return t;
}

char Window::disk_drive() const {
  const dos::Dos& d = machine_.dos();
  auto floppy = [&](char l) {
    return d.drive_exists(l - 'A') && d.drive_kind(l - 'A') == mach::DriveKind::Floppy;
  };
  if (floppy('A') && (d.disk_count('A') > 1 || !floppy('B') || d.disk_count('B') <= 1)) return 'A';
  if (floppy('B')) return 'B';
  return 0;
}

bool Window::fullscreen() const {
  return window_ && (own_fullscreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0);
}

void Window::set_fullscreen(bool on) {
  if (!window_ || on == fullscreen()) return;
  if (own_fullscreen_ || (on && !window_manager_runs(window_))) {
    // No window manager to do it: the window itself takes the desktop's
    // place and size, and gives them back.
    if (on) {
      SDL_GetWindowPosition(window_, &windowed_x_, &windowed_y_);
      SDL_GetWindowSize(window_, &windowed_w_, &windowed_h_);
      SDL_Rect desktop{0, 0, 0, 0};
      SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &desktop);
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, desktop.x, desktop.y);
      SDL_SetWindowSize(window_, desktop.w, desktop.h);
    } else {
      SDL_SetWindowBordered(window_, SDL_TRUE);
      SDL_SetWindowSize(window_, windowed_w_, windowed_h_);
      SDL_SetWindowPosition(window_, windowed_x_, windowed_y_);
    }
    own_fullscreen_ = on;
  } else {
    SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  present_if_changed(true);
}

uint32_t Window::tone_hz() const {
  return audio_->hz.load();
}

void Window::update_title() {
  if (window_) SDL_SetWindowTitle(window_, title().c_str());
}

FrameRect Window::frame_rect() const {
  int w = kW, h = kH;
  if (renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
  return FrameRect::fit(w, h, options_.square_pixels);
}

void Window::present() {
  machine_.frame_rgb(frame_.data());
  // Four bytes a pixel, as the window's own surface: the scaling blit then
  // copies without converting.
  pixels_.resize(static_cast<size_t>(kW) * kH);
  for (size_t i = 0; i < pixels_.size(); ++i) {
    const uint8_t* p = &frame_[i * 3];
    pixels_[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  SDL_UpdateTexture(texture_, nullptr, pixels_.data(), kW * 4);
  const FrameRect r = frame_rect();
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
  SDL_RenderPresent(renderer_);
  ++presents_;
  last_present_ms_ = SDL_GetTicks64();
  last_present_us_ = steady_us();
}

void Window::present_if_changed(bool force) {
  if (!window_) return;
  warp_if_moved();
  const uint64_t version = machine_.frame_version();
  if (!force && version == presented_version_) return;
  presented_version_ = version;
  present();
}

void Window::warp_if_moved() {
  input::Mouse& mouse = machine_.mouse();
  if (mouse.take_program_move()) warp_pending_ = true;
  // The host pointer goes there once the window is on screen and in use.
  if (!warp_pending_ || !shown_) return;
  if (SDL_GetKeyboardFocus() != window_ && SDL_GetMouseFocus() != window_) return;
  const FrameRect r = frame_rect();
  int ax, ay, ww, wh, ow, oh;
  r.to_area(mouse.x(), mouse.y(), ax, ay);
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &ow, &oh);
  warp_x_ = ow > 0 ? static_cast<int>(static_cast<int64_t>(ax) * ww / ow) : ax;
  warp_y_ = oh > 0 ? static_cast<int>(static_cast<int64_t>(ay) * wh / oh) : ay;
  warp_pending_ = false;
  warp_hold_until_ms_ = SDL_GetTicks64() + kWarpHoldMs;
  SDL_WarpMouseInWindow(window_, warp_x_, warp_y_);
}

void Window::delivered() {
  ++inputs_;
  new_wait_ = true;
}

void Window::ask_to_stop() {
  input::Keyboard& keys = machine_.keyboard();
  const uint64_t now = SDL_GetTicks64();
  // The program has not taken the first request yet: it is busy (a child
  // runs). A second one a while later (not a double press) ends the child.
  if (keys.break_pending() && stop_asked_ms_ != 0) {
    if (now - stop_asked_ms_ >= kSecondStopMs) end_child_ = true;
  } else {
    stop_asked_ms_ = now;
    end_child_ = false;
  }
  keys.push_break();
  delivered();
}

void Window::key_down(const SDL_Event& event) {
  const SDL_Keysym& k = event.key.keysym;
  const bool ctrl = (k.mod & KMOD_CTRL) != 0;
  const bool alt = (k.mod & KMOD_ALT) != 0;
  const bool repeat = event.key.repeat != 0;
  input::Keyboard& keys = machine_.keyboard();
  swallow_text_ = true;

  // Hotkeys.
  if (alt && !ctrl && (k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER)) {
    if (!repeat) set_fullscreen(!fullscreen());
    return;
  }
  if (ctrl && !alt && k.scancode >= SDL_SCANCODE_F3 && k.scancode <= SDL_SCANCODE_F5) {
    if (repeat) return;
    if (k.scancode == SDL_SCANCODE_F5) {
      capture();
      return;
    }
    if (char drive = disk_drive()) {
      if (k.scancode == SDL_SCANCODE_F4)
        machine_.dos().next_disk(drive);
      else
        machine_.dos().insert_disk(drive, -1);
      update_title();
    }
    return;
  }
  // Ctrl-Break and Ctrl-C.
  if (ctrl &&
      (k.sym == SDLK_PAUSE || k.scancode == SDL_SCANCODE_PAUSE || (k.sym == SDLK_c && !alt))) {
    ask_to_stop();
    return;
  }

  uint8_t ascii = 0, scan = 0;
  if (special_key(k, ascii, scan)) {
    keys.push(ascii, scan);
    delivered();
    return;
  }
  // Ctrl and Alt with a letter.
  if ((ctrl || alt) && k.sym >= SDLK_a && k.sym <= SDLK_z) {
    uint8_t a = 0;
    if (!key_for_char(static_cast<char>(k.sym), a, scan)) return;
    if (ctrl && !alt)
      keys.push(static_cast<uint8_t>(k.sym - SDLK_a + 1), scan);
    else if (alt && !ctrl)
      keys.push(0, scan);
    else
      return;
    delivered();
    return;
  }
  // Everything else types its character, which comes as text.
  swallow_text_ = (ctrl || (k.mod & (KMOD_LALT | KMOD_RALT)) != 0) && !(k.mod & KMOD_MODE);
}

void Window::text_input(const char* text) {
  if (swallow_text_) {
    swallow_text_ = false;
    return;
  }
  for (const char* p = text; *p; ++p) {
    uint8_t ascii = 0, scan = 0;
    // Characters the PC keyboard has; others (UTF-8 sequences) are dropped.
    if (key_for_char(*p, ascii, scan)) {
      machine_.keyboard().push(ascii, scan);
      delivered();
    }
  }
}

void Window::handle(const SDL_Event& event) {
  input::Mouse& mouse = machine_.mouse();
  switch (event.type) {
    case SDL_QUIT:
      // Closing the window: the program is asked to stop as by Ctrl-Break.
      ask_to_stop();
      break;
    case SDL_KEYDOWN:
      key_down(event);
      break;
    case SDL_TEXTINPUT:
      text_input(event.text.text);
      break;
    case SDL_MOUSEMOTION: {
      if (!mouse.installed() || !window_) break;
      // Until the host pointer has followed a move by the program, the
      // program's position stands: motion reported from before the warp
      // (the pointer entering the new window, say) is stale.
      if (warp_pending_) break;
      if (warp_hold_until_ms_ != 0) {
        const bool echo = event.motion.x == warp_x_ && event.motion.y == warp_y_;
        if (echo || SDL_GetTicks64() >= warp_hold_until_ms_) warp_hold_until_ms_ = 0;
        if (!echo) break;
      }
      int ww, wh, ow, oh, x, y;
      SDL_GetWindowSize(window_, &ww, &wh);
      SDL_GetRendererOutputSize(renderer_, &ow, &oh);
      const int ax = ww > 0 ? static_cast<int>(static_cast<int64_t>(event.motion.x) * ow / ww) : 0;
      const int ay = wh > 0 ? static_cast<int>(static_cast<int64_t>(event.motion.y) * oh / wh) : 0;
      frame_rect().to_frame(ax, ay, x, y);
      mouse.host_move(x, y);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (!mouse.installed()) break;
      uint16_t bit = event.button.button == SDL_BUTTON_LEFT     ? 1
                     : event.button.button == SDL_BUTTON_RIGHT  ? 2
                     : event.button.button == SDL_BUTTON_MIDDLE ? 4
                                                                : 0;
      if (bit == 0) break;
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        buttons_ |= bit;
        mouse.host_buttons(buttons_);
        mouse.host_click(buttons_);
        delivered();
      } else {
        buttons_ &= static_cast<uint16_t>(~bit);
        mouse.host_buttons(buttons_);
      }
      break;
    }
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
          shown_ = true;
          present_if_changed(true);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          present_if_changed(true);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // Buttons let go outside the window.
          if (buttons_ != 0 && mouse.installed()) {
            buttons_ = 0;
            mouse.host_buttons(0);
          }
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void Window::pump() {
  if (!video_ready_) return;
  last_pump_ms_ = SDL_GetTicks64();
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
}

bool Window::wait_event(uint32_t timeout_ms) {
  SDL_Event event;
  if (!SDL_WaitEventTimeout(&event, static_cast<int>(timeout_ms))) return false;
  handle(event);
  return true;
}

void Window::capture() {
  std::error_code ec;
  fs::create_directories(options_.capture_dir, ec);
  const std::string base = lower(name_);
  std::string path;
  for (int n = 1; n < 10000; ++n) {
    char file[64];
    std::snprintf(file, sizeof file, "%s_%03d.png", base.c_str(), n);
    path = (fs::path(options_.capture_dir) / file).string();
    if (!fs::exists(path, ec)) break;
  }
  machine_.frame_rgb(frame_.data());
  if (write_png(path, frame_.data(), kW, kH)) {
    captures_.push_back(path);
    if (!options_.quiet) std::fprintf(stderr, "screenshot saved: %s\n", path.c_str());
  } else if (!options_.quiet) {
    error_line("simpatch", "cannot write screenshot " + path);
  }
}

void Window::begin_wait() {
  new_wait_ = false;
  recorder_.begin_wait(window_ && machine_.draw().is_open());
}

// Without a window the program is on the text screen; its keys come from
// standard input, one at a time from a terminal (the terminal is put back
// at the end). At the end of the input a key read is answered with Enter.
void Window::idle_text_screen(bool block) {
  give_no_display_hint();
  if (!terminal_ && ::isatty(0)) {
    auto saved = std::make_unique<termios>();
    if (::tcgetattr(0, saved.get()) == 0) {
      termios keys = *saved;
      keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      keys.c_cc[VMIN] = 1;
      keys.c_cc[VTIME] = 0;
      if (::tcsetattr(0, TCSANOW, &keys) == 0) terminal_ = std::move(saved);
    }
  }
  struct pollfd p {
    0, POLLIN, 0
  };
  if (::poll(&p, 1, block ? static_cast<int>(kBlockedIdleMs) : 0) <= 0) return;
  char c = 0;
  const ssize_t got = ::read(0, &c, 1);
  uint8_t ascii = code(kKeyEnter), scan = kBiosEnter;
  if (got == 1 && c != '\n' && c != '\r' && !key_for_char(c, ascii, scan)) {
    // Any other byte (an escape sequence's) is a key too.
    ascii = static_cast<uint8_t>(c);
    scan = 0;
  }
  machine_.keyboard().push(ascii, scan);
  delivered();
}

// Without a display the program's graphics failure is on the text screen:
// what to do about it goes with it, before the program waits for a key.
void Window::give_no_display_hint() {
  if (!no_display_ || hint_given_ || options_.quiet) return;
  hint_given_ = true;
  if (line_open_) std::fputs("\n", stdout);
  line_open_ = false;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: no display: set DISPLAY or use --video headless\n",
               program_invocation_short_name);
}

void Window::idle() {
  const bool again = last_call_idle_;
  last_call_idle_ = true;
  if (new_wait_) begin_wait();
  if (!window_) {
    idle_text_screen(again);
    return;
  }
  pump();
  present_if_changed();
  if (!again) return;
  // A key read on an empty buffer: wait for input.
  input::Keyboard& keys = machine_.keyboard();
  const uint64_t before = inputs_;
  const uint64_t until = SDL_GetTicks64() + kBlockedIdleMs;
  while (inputs_ == before && !keys.has_key() && !keys.break_pending()) {
    const uint64_t now = SDL_GetTicks64();
    if (now >= until || !window_) break;
    if (wait_event(static_cast<uint32_t>(until - now))) pump();
    present_if_changed();
  }
}

void Window::poll() {
  last_call_idle_ = false;
  if (!window_) return;
  const uint64_t now = SDL_GetTicks64();
  if (now - last_pump_ms_ < kPumpEveryMs) return;
  pump();
  if (now - last_present_ms_ >= kBusyPresentMs) present_if_changed();
}

bool Window::busy() {
  last_call_idle_ = false;
  if (window_) {
    pump();
    present_if_changed();
  }
  // The program took the request (or none came): nothing is to be ended.
  if (!machine_.keyboard().break_pending()) {
    stop_asked_ms_ = 0;
    end_child_ = false;
  }
  return end_child_;
}

void Window::sleep_ms(uint32_t ms) {
  const bool waiting = last_call_idle_;
  last_call_idle_ = false;
  // Only a screen not yet in the transcript: a real-time program also
  // pauses on screens the user has just seen.
  if (!waiting && window_ && machine_.draw().is_open()) recorder_.pause(ms, true);
  if (!window_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  const bool cut_short = waiting && ms <= kCutShortMs;
  const uint64_t before = inputs_;
  const uint64_t until_us = steady_us() + uint64_t{ms} * 1000;
  for (;;) {
    pump();
    present_if_changed();
    if (cut_short && inputs_ != before) return;
    const uint64_t now_us = steady_us();
    if (now_us >= until_us || !window_) return;
    wait_event(static_cast<uint32_t>((until_us - now_us + 999) / 1000));
  }
}

void Window::tone(uint32_t hz) {
  audio_->set(hz);
}

void Window::text_out(std::string_view text) {
  if (options_.quiet) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (!text.empty()) line_open_ = text.back() != '\n';
}

void Window::problem(std::string_view line) {
  if (options_.quiet) return;
  error_line("simpatch", line);
}

int run_window(const Options& options, Entry entry) {
  auto host_error = [&](const std::string& line) {
    if (!options.quiet) std::fprintf(stderr, "%s\n", line.c_str());
    return 2;
  };
  if (std::string error; !prepare_outputs(options, error)) return host_error(error);
  int code = 0;
  // The front end outlives the machine, which may still call it while it
  // is torn down.
  std::optional<Window> frontend;
  {
    mach::Machine machine(options.settings);
    frontend.emplace(machine, options);
    machine.attach(&*frontend);
    code = call_entry(options.settings, entry);
  }
  // After the program's own failure text, what to do about it, when no
  // wait for a key gave it already.
  frontend->give_no_display_hint();
  return code;
}

}  // namespace host

// The module's entry points (machine/host/front_end_module.h).
extern "C" const char* const simpatch_window_version = SIMPATCH_VERSION;
extern "C" int simpatch_window_run(const host::Options& options, host::Entry entry) {
  return host::run_window(options, entry);
}
