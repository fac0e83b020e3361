// The desktop user's session on X11 and Linux: the shell (window manager) process, its identity
// and environment, and starting a program as that user (see BKDesktopUser.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "BKInstallerPlatform.h"
#include "installer/BKDesktopUser.h"
#include "platform/SystemUtils.h"
#include "ui/XBKXErrors.h"

namespace {

// Marks the range close-on-exec; missing from the kernel headers of older systems.
#ifdef CLOSE_RANGE_CLOEXEC
constexpr unsigned kCloseRangeCloexec = CLOSE_RANGE_CLOEXEC;
#else
constexpr unsigned kCloseRangeCloexec = 1u << 2;
#endif

// ---- The shell window and its process id --------------------------------------------------

// The window a WINDOW property of inWindow names; None when missing.
Window WindowProperty(Display* inDisplay, Window inWindow, Atom inProperty) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window result = None;
  if (XGetWindowProperty(inDisplay, inWindow, inProperty, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data != nullptr)
    result = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
  if (data != nullptr) XFree(data);
  return result;
}

unsigned long CardinalProperty(Display* inDisplay, Window inWindow, Atom inProperty) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  unsigned long result = 0;
  if (XGetWindowProperty(inDisplay, inWindow, inProperty, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr)
    result = reinterpret_cast<unsigned long*>(data)[0];
  if (data != nullptr) XFree(data);
  return result;
}

// The X-Resource extension, loaded at run time where the system has it: it names the process
// behind any client's window, also for window managers that do not set _NET_WM_PID.
struct XResClientIdSpec {
  XID client;
  unsigned int mask;
};
struct XResClientIdValue {
  XResClientIdSpec spec;
  long length;
  void* value;
};
constexpr unsigned int kXResClientIdPidMask = 1u << 1;
using QueryClientIdsFn = Status (*)(Display*, long, XResClientIdSpec*, long*, XResClientIdValue**);
using GetClientPidFn = pid_t (*)(XResClientIdValue*);
using ClientIdsDestroyFn = void (*)(long, XResClientIdValue*);

pid_t PidFromXRes(Display* inDisplay, Window inWindow) {
  static void* library = dlopen("libXRes.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 0;
  auto query = reinterpret_cast<QueryClientIdsFn>(dlsym(library, "XResQueryClientIds"));
  auto getPid = reinterpret_cast<GetClientPidFn>(dlsym(library, "XResGetClientPid"));
  auto destroy = reinterpret_cast<ClientIdsDestroyFn>(dlsym(library, "XResClientIdsDestroy"));
  if (query == nullptr || getPid == nullptr || destroy == nullptr) return 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(inDisplay, "X-Resource", &event, &event, &error)) return 0;
  XResClientIdSpec spec{inWindow, kXResClientIdPidMask};
  long count = 0;
  XResClientIdValue* values = nullptr;
  pid_t pid = 0;
  if (query(inDisplay, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && pid <= 0; ++i) pid = getPid(&values[i]);
    destroy(count, values);
  }
  return pid > 0 ? pid : 0;
}

enum class ShellLookup { kFound, kNoShell, kNoPid };

// One lookup at a time: the quiet display of the error handler is one for the process.
std::mutex g_xMutex;

ShellLookup FindShellPid(pid_t& outPid) {
  std::lock_guard<std::mutex> guard(g_xMutex);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return ShellLookup::kNoShell;
  // Errors here only make a query fail. The process's one handler ignores them while this lives;
  // swapping the handler would race with SDL's use of Xlib on the main thread.
  const XBKQuietXErrors quiet(display);
  ShellLookup result = ShellLookup::kNoShell;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
  const Window shell = WindowProperty(display, DefaultRootWindow(display), check);
  if (shell != None && WindowProperty(display, shell, check) == shell) {
    outPid = static_cast<pid_t>(CardinalProperty(display, shell, wmPid));
    if (outPid <= 0) outPid = PidFromXRes(display, shell);
    result = outPid > 0 ? ShellLookup::kFound : ShellLookup::kNoPid;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return result;
}

// ---- The shell's identity and environment -------------------------------------------------

struct Identity {
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  std::vector<gid_t> m_groups;
  std::vector<std::string> m_environment;  // the session variables the product gets
};

bool ReadStatus(pid_t inPid, Identity& outIdentity) {
  std::ifstream status("/proc/" + std::to_string(inPid) + "/status");
  if (!status) return false;
  bool haveUid = false;
  bool haveGid = false;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Uid:") {
      haveUid = static_cast<bool>(fields >> outIdentity.m_uid);
    } else if (key == "Gid:") {
      haveGid = static_cast<bool>(fields >> outIdentity.m_gid);
    } else if (key == "Groups:") {
      gid_t group = 0;
      while (fields >> group) outIdentity.m_groups.push_back(group);
    }
  }
  if (!haveUid || !haveGid) errno = EIO;
  return haveUid && haveGid;
}

bool ReadEnvironment(pid_t inPid, Identity& ioIdentity) {
  std::ifstream envFile("/proc/" + std::to_string(inPid) + "/environ", std::ios::binary);
  if (!envFile) return false;
  static const char* const kKept[] = {
      "DISPLAY=", "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="};
  bool haveDisplay = false;
  std::string entry;
  while (std::getline(envFile, entry, '\0')) {
    for (const char* kept : kKept) {
      if (entry.compare(0, std::strlen(kept), kept) == 0) {
        ioIdentity.m_environment.push_back(entry);
        if (kept == kKept[0]) haveDisplay = true;
      }
    }
  }
  if (envFile.bad()) return false;
  // A shell started without DISPLAY in its environment still runs on the display we reached it on.
  if (!haveDisplay) {
    if (const char* display = std::getenv("DISPLAY"))
      ioIdentity.m_environment.push_back(std::string("DISPLAY=") + display);
  }
  return true;
}

// ---- Starting the program -----------------------------------------------------------------

// What the child reports through the pipe when it cannot start the program.
enum ChildStage : int { kStageIdentity = 1, kStageExec = 2 };
struct ChildFailure {
  int m_stage;
  int m_errno;
};

void ReportAndExit(int inPipe, int inStage) {
  const ChildFailure failure{inStage, errno};
  ssize_t ignored = write(inPipe, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

std::vector<char*> Pointers(std::vector<std::string>& ioTexts) {
  std::vector<char*> pointers;
  for (std::string& text : ioTexts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

void Append(TZString* outErrorText, const char* inPrefix, int inCode, bool inWithCode = true) {
  if (outErrorText == nullptr) return;
  *outErrorText += inPrefix;
  if (inWithCode) *outErrorText += FormatSystemError(inCode);
}

bool Start(const TZString& inApplicationName, const TZString& inCommandLine, const Identity& inIdentity,
           bool inChangeIdentity, TZString* outErrorText) {
  // Everything the child needs is made here: after fork it may only make async-signal-safe calls.
  std::vector<std::string> arguments = SystemUtils::SplitCommandLine(inCommandLine.ToUTF8());
  std::string program = inApplicationName.ToUTF8();
  if (program.empty() && !arguments.empty()) program = arguments[0];

  std::string home = "/";
  std::string user;
  std::string shell = "/bin/sh";
  {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(inIdentity.m_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      if (entry.pw_dir != nullptr && entry.pw_dir[0] != '\0') home = entry.pw_dir;
      if (entry.pw_name != nullptr) user = entry.pw_name;
      if (entry.pw_shell != nullptr && entry.pw_shell[0] != '\0') shell = entry.pw_shell;
    }
  }
  if (user.empty()) user = std::to_string(inIdentity.m_uid);
  std::vector<std::string> environment = {"HOME=" + home, "USER=" + user, "LOGNAME=" + user, "SHELL=" + shell,
                                          "PATH=/usr/local/bin:/usr/bin:/bin"};
  environment.insert(environment.end(), inIdentity.m_environment.begin(), inIdentity.m_environment.end());
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  const std::vector<gid_t> groups = inIdentity.m_groups;
  const char* homePath = home.c_str();
  const char* programPath = program.c_str();

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    Append(outErrorText, "CreateProcessWithTokenW failed:  ", errno);
    return false;
  }
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t intermediate = fork();
  if (intermediate < 0) {
    const int error = errno;
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (devNull >= 0) close(devNull);
    Append(outErrorText, "CreateProcessWithTokenW failed:  ", error);
    return false;
  }
  if (intermediate == 0) {
    // The intermediate child: its own child becomes the product; it ends at once, so the
    // product is adopted by init rather than staying the installer's child.
    close(pipeFds[0]);
    const pid_t product = fork();
    if (product < 0) ReportAndExit(pipeFds[1], kStageExec);
    if (product > 0) _exit(0);

    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    setsid();
    if (inChangeIdentity) {
      if (setgroups(groups.size(), groups.data()) != 0) ReportAndExit(pipeFds[1], kStageIdentity);
      if (setgid(inIdentity.m_gid) != 0) ReportAndExit(pipeFds[1], kStageIdentity);
      if (setuid(inIdentity.m_uid) != 0) ReportAndExit(pipeFds[1], kStageIdentity);
      if (inIdentity.m_uid != 0 && (setuid(0) == 0 || geteuid() == 0)) {
        errno = EPERM;
        ReportAndExit(pipeFds[1], kStageIdentity);
      }
    }
    if (chdir(homePath) != 0 && chdir("/") != 0) ReportAndExit(pipeFds[1], kStageExec);
    if (devNull >= 0) dup2(devNull, 0);
    // Every other inherited descriptor closes at exec (the pipe is already close-on-exec).
    // The system call itself: the C library has its wrapper only from 2.34 on.
    if (syscall(__NR_close_range, 3u, ~0u, kCloseRangeCloexec) != 0) {
      for (int fd = 3; fd < 65536; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      }
    }
    execve(programPath, argv.data(), envp.data());
    ReportAndExit(pipeFds[1], kStageExec);
  }

  close(pipeFds[1]);
  if (devNull >= 0) close(devNull);
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  ChildFailure failure{0, 0};
  ssize_t got = 0;
  do {
    got = read(pipeFds[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(pipeFds[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    Append(outErrorText,
           failure.m_stage == kStageIdentity ? "Can't get primary token:  "
                                             : "CreateProcessWithTokenW failed:  ",
           failure.m_errno);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Append(outErrorText, "CreateProcessWithTokenW failed:  ", ECHILD);
    return false;
  }
  return true;
}

}  // namespace

bool RunAsDesktopUser(const TZString& inApplicationName, const TZString& inCommandLine,
                      TZString* outErrorText) {
  if (outErrorText != nullptr) outErrorText->clear();

  pid_t shellPid = 0;
  switch (FindShellPid(shellPid)) {
    case ShellLookup::kNoShell:
      Append(outErrorText, "No desktop shell is present", 0, false);
      return false;
    case ShellLookup::kNoPid:
      Append(outErrorText, "Unable to get PID of desktop shell.", 0, false);
      return false;
    case ShellLookup::kFound:
      break;
  }

  Identity identity;
  errno = 0;
  if (!ReadStatus(shellPid, identity)) {
    Append(outErrorText, "Can't open desktop shell process:  ", errno != 0 ? errno : ENOENT);
    return false;
  }
  // Only root may take on another user's identity; the shell's own user starts it as itself.
  const uid_t self = geteuid();
  if (self != 0 && self != identity.m_uid) {
    Append(outErrorText, "AdjustTokenPrivileges failed:  ", EPERM);
    return false;
  }
  errno = 0;
  if (!ReadEnvironment(shellPid, identity)) {
    Append(outErrorText, "Can't get process token of desktop shell:  ", errno != 0 ? errno : EACCES);
    return false;
  }
  return Start(inApplicationName, inCommandLine, identity, self == 0, outErrorText);
}

TZString FormatSystemError(int32_t inCode) {
  char buffer[256];
  buffer[0] = '\0';
  const char* text = strerror_r(inCode, buffer, sizeof buffer);
  char number[64];
  // glibc answers "Unknown error N" for a code it has no text for.
  if (text == nullptr || text[0] == '\0' || std::strncmp(text, "Unknown error", 13) == 0) {
    std::snprintf(number, sizeof number, "Error # %d (0x%08x)", inCode, static_cast<unsigned>(inCode));
    return TZString(number);
  }
  std::snprintf(number, sizeof number, " (Error # %d = 0x%08x)", inCode, static_cast<unsigned>(inCode));
  return TZString(text) + TZString(number);
}

bool XBKMakeExecutable(const TZString& inPath) {
  const std::string path = inPath.ToUTF8();
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Execute where read is allowed: r-- becomes r-x for owner, group and others alike.
  const mode_t mode = info.st_mode | ((info.st_mode & 0444) >> 2);
  return chmod(path.c_str(), mode & 07777) == 0;
}
