// SDL message boxes, used only when a display exists.
//
// SDL shows an X11 box from a child process that it forks off the calling thread. Forked from this
// many-threaded program, that child can wait forever for a lock that another thread held at the
// fork (seen: the memory allocator's), and the box never appears. So every box is shown by a fresh
// copy of the program, started with posix_spawn: the copy's main calls TZServeMessageBoxRequest
// first thing, which finds the request in its environment, shows the box while the copy has a
// single thread, and ends the copy with the answer as its exit status.
#include "XTZMessageBox.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XTZSpawnActions.h"

extern char** environ;

namespace {

// The request, in the copy's environment.
constexpr char kBoxVariablePrefix[] = "TZ_MESSAGE_BOX_";
constexpr char kButtonsVariable[] = "TZ_MESSAGE_BOX_BUTTONS";
constexpr char kCaptionVariable[] = "TZ_MESSAGE_BOX_CAPTION";
constexpr char kTextVariable[] = "TZ_MESSAGE_BOX_TEXT";
constexpr char kOwnerVariable[] = "TZ_MESSAGE_BOX_OWNER";    // the owner's X window, in decimal
constexpr char kParentVariable[] = "TZ_MESSAGE_BOX_PARENT";  // the asking process's id
// The copy's exit status is this plus the answer; any other status means no box was shown.
constexpr int kAnsweredStatus = 64;

// Set when this program serves box requests (XTZServeMessageBoxRequest ran): only then may a copy
// of it be started for a box; a program that does not would run its own main instead.
std::atomic<bool> s_servesBoxes{false};

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// The owner's X window, or 0.
unsigned long OwnerXWindow(void* inOwner) {
  if (inOwner == nullptr) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(inOwner), &info) || info.subsystem != SDL_SYSWM_X11)
    return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

// In the copy: an SDL window standing for the owner, so that the box is centred on it and kept
// above it; null when there is none.
SDL_Window* OwnerStandIn(const char* inOwner) {
  const unsigned long window = inOwner ? std::strtoul(inOwner, nullptr, 10) : 0;
  if (window == 0 || SDL_VideoInit(nullptr) != 0) return nullptr;
  return SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(window)));
}

// In the copy: shows the box and returns the exit status that carries the answer.
int ShowRequestedBox(const char* inButtons) {
  const auto kind = static_cast<TZMessageBoxButtons>(std::atoi(inButtons));
  const char* caption = std::getenv(kCaptionVariable);
  const char* text = std::getenv(kTextVariable);
  const Uint32 kEnter = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
  const Uint32 kEscape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  SDL_MessageBoxButtonData buttons[2];
  int count = 0;
  switch (kind) {
    case kTZMessageBoxOK:
      buttons[count++] = {kEnter | kEscape, kTZAnswerOK, "OK"};
      break;
    case kTZMessageBoxRetryCancel:
      buttons[count++] = {kEnter, kTZAnswerRetry, "Retry"};
      buttons[count++] = {kEscape, kTZAnswerCancel, "Cancel"};
      break;
    case kTZMessageBoxYesNo:
      buttons[count++] = {0, kTZAnswerYes, "Yes"};
      buttons[count++] = {kEnter | kEscape, kTZAnswerNo, "No"};
      break;
    default:
      std::fprintf(stderr, "Message box not shown: unknown buttons %s\n", inButtons);
      return 1;
  }
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_INFORMATION;
  data.window = OwnerStandIn(std::getenv(kOwnerVariable));
  data.title = caption ? caption : "";
  data.message = text ? text : "";
  data.numbuttons = count;
  data.buttons = buttons;
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) {
    // The asking program falls back to standard error; say why the box did not appear.
    std::fprintf(stderr, "Message box not shown: %s\n", SDL_GetError());
    return 1;
  }
  // Closed without a button: the answer Escape would have given.
  if (pressed < 0) {
    pressed = kind == kTZMessageBoxRetryCancel ? kTZAnswerCancel
              : kind == kTZMessageBoxYesNo     ? kTZAnswerNo
                                               : kTZAnswerOK;
  }
  return kAnsweredStatus + pressed;
}

// In the copy: ends the copy and the box process SDL forked off it.
void EndBoxGroup(int) { kill(0, SIGKILL); }

}  // namespace

void XTZServeMessageBoxRequest() {
  const char* buttons = std::getenv(kButtonsVariable);
  if (buttons == nullptr) {
    s_servesBoxes.store(true);
    return;
  }
  // The box goes away with the program that asked for it (the thread that waits for the answer
  // lives until then) and when the copy is told to end. SDL shows the box from a process it forks
  // off the copy, so the copy, leader of a process group of its own, ends the whole group.
  struct sigaction ending {};
  ending.sa_handler = EndBoxGroup;
  sigaction(SIGTERM, &ending, nullptr);
  const char* parent = std::getenv(kParentVariable);
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || parent == nullptr || getppid() != std::atoi(parent)) _exit(1);
  const int status = ShowRequestedBox(buttons);
  std::fflush(nullptr);
  _exit(status);
}

bool XTZShowSystemMessageBox(const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer) {
  if (!HasDisplay() || !s_servesBoxes.load()) return false;
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kBoxVariablePrefix, sizeof kBoxVariablePrefix - 1) != 0)
      variables.emplace_back(*entry);
  }
  variables.push_back(std::string(kButtonsVariable) + "=" +
                      std::to_string(static_cast<int>(inRequest.m_buttons)));
  variables.push_back(std::string(kCaptionVariable) + "=" + inRequest.m_caption.ToUTF8());
  variables.push_back(std::string(kTextVariable) + "=" + inRequest.m_text.ToUTF8());
  variables.push_back(std::string(kParentVariable) + "=" + std::to_string(getpid()));
  if (const unsigned long owner = OwnerXWindow(inRequest.m_ownerWindow)) {
    variables.push_back(std::string(kOwnerVariable) + "=" + std::to_string(owner));
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(&variable[0]);
  environment.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* arguments[] = {program, nullptr};

  // The copy keeps standard input, output and error only, with default signal handling, in a
  // process group of its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  XTZAddCloseFrom(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t child = -1;
  const int error = posix_spawn(&child, program, &actions, &attributes, arguments, environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "Message box not shown: %s\n", std::strerror(error));
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  if (!WIFEXITED(status)) return false;
  const int answer = WEXITSTATUS(status) - kAnsweredStatus;
  if (answer < kTZAnswerOK || answer > kTZAnswerNo) return false;
  outAnswer = static_cast<TZMessageBoxAnswer>(answer);
  return true;
}
