// Speed of the installer window (run on demand: cmake --build <dir> --target bench_ui):
//   memory    peak resident memory of a process with the window at 1x and 2x (GDK_SCALE) walked
//             through the welcome screen, every slide, a dimmed box, the download and the long
//             survey, and of one that decodes every 2x picture at once (as before on-demand
//             decoding);
//   compose   ComposeFrame for the heaviest state (download at 0 %: stripes, every button, the
//             label, dimmed under a box), per frame, over 2000 frames, at 1x and 2x;
//   startup   from starting morlix-installer until the welcome screen's logo is on the screen
//             (read from the X server every 2 ms), median of 5 starts, at 1x and 2x; the frame is
//             the first thing the window shows (its background from the moment it is mapped);
//             with the installer's peak resident memory at that moment;
//   cpu       CPU time of the whole process while the slide show runs at 15 frames a second for
//             10 s, as a share of one core.
// Needs an X display of at least 1736 x 1184 (the bench target runs it under xvfb-run).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "ui/BKInstallerResources.h"
#include "ui/BKInstallerScale.h"
#include "ui/BKInstallerScreens.h"
#include "ui/BKInstallerUICore.h"
#include "ui/XBKInstallerUICore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration inDuration) {
  return std::chrono::duration<double, std::milli>(inDuration).count();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peak resident memory of process inPid in KiB (VmHWM), or -1.
long PeakKib(pid_t inPid) {
  std::ifstream status("/proc/" + std::to_string(inPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void Pump(XBKInstallerUICore& ioWindow, int inMs) {
  std::atomic<bool> running{true};
  std::thread stop([&running, inMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(inMs));
    running = false;
  });
  ioWindow.PumpMessages(running);
  stop.join();
}

// In a child process: the window at GDK_SCALE inGdkScale through the screens, or (inAllAtOnce)
// only every picture of that scale decoded at once. Prints the child's peak resident memory.
void BenchMemory(const char* inGdkScale, bool inAllAtOnce) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("GDK_SCALE", inGdkScale, 1);
    const char* what = "window through the screens";
    if (inAllAtOnce) {
      BKInstallerAssets assets;
      TZPath caCert;
      LoadAssets(assets, caCert, XBKInstallerUICore::ReadDesktopScale(), false);
      what = "every picture decoded at once";
    } else {
      BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
      XBKInstallerUICore window(core);
      window.CreateMainWindow();
      Pump(window, 300);
      // The cancel confirmation over the welcome screen (the dimming layer), closed as Escape
      // would by a quit message; the loop after it takes that message.
      std::thread closer([&window] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        window.PostQuitMessage();
      });
      core.OnCloseRequest();
      closer.join();
      Pump(window, 1);
      core.OnInstallBegin();
      core.RestoreWindow();
      core.OnHandshakeBegin();
      core.OnDownloadBegin();
      for (int slide = 1; slide <= 7; ++slide) {
        core.SetSlideIndex(slide);
        core.OnDownloadProgress(slide * 12);
        Pump(window, 150);
      }
      // Cancel, confirmed: the long survey.
      TZSetMessageBoxResponder([](const TZMessageBoxRequest&) { return kTZAnswerYes; });
      core.OnRegionClicked(kRegionCancel);
      TZSetMessageBoxResponder(nullptr);
      Pump(window, 300);
      if (core.GetState() != kStateSurvey) std::printf("memory   the survey was not reached\n");
    }
    std::printf("memory   GDK_SCALE=%s, %s: peak %.1f MiB resident\n", inGdkScale, what,
                PeakKib(getpid()) / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
}

void BenchCompose(int32_t inScale, double inLimitMs) {
  BKInstallerAssets assets;
  TZPath caCert;
  LoadAssets(assets, caCert, inScale, false);
  BKFrameInputs inputs;
  inputs.m_state = kStateDownloadInProgress;
  inputs.m_percent = 0;
  inputs.m_modal = true;
  inputs.m_slideIndex = 1;
  inputs.m_hover[kRegionCancel] = true;
  TZImage frame;
  std::vector<double> times;
  for (int i = 0; i < 2000; ++i) {
    inputs.m_now = i * 67000;
    const auto start = Clock::now();
    ComposeFrame(assets, inputs, frame);
    times.push_back(Ms(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf(
      "compose  heaviest state at %d %%: median %.3f ms, mean %.3f ms, 99th percentile %.3f ms per frame "
      "(limit %.0f ms)\n",
      static_cast<int>(inScale), times[times.size() / 2], sum / times.size(), times[times.size() * 99 / 100],
      inLimitMs);
}

// Whether the pixel at inX, inY of the screen is the logo's orange.
bool IsLogoShown(Display* inDisplay, int inX, int inY) {
  XImage* image = XGetImage(inDisplay, DefaultRootWindow(inDisplay), inX, inY, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const int red = (pixel >> 16) & 0xFF;
  const int green = (pixel >> 8) & 0xFF;
  const int blue = pixel & 0xFF;
  return red > 200 && green > 100 && blue < 120;
}

void BenchStartup(const char* inOriginal, const char* inGdkScale) {
  // A copy under a name of its own: an installer of the same file name that runs elsewhere on
  // the machine would make this one refuse to start (one instance at a time).
  const std::string copy =
      std::filesystem::temp_directory_path() / ("tzuibench-installer-" + std::to_string(getpid()));
  std::filesystem::copy_file(inOriginal, copy, std::filesystem::copy_options::overwrite_existing);
  const char* inInstaller = copy.c_str();
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::printf("startup  no display\n");
    return;
  }
  const int screenWidth = DisplayWidth(display, DefaultScreen(display));
  const int screenHeight = DisplayHeight(display, DefaultScreen(display));
  // The orange of the welcome screen's logo, 400, 112 in the centred window (design coordinates).
  const int scale = std::atoi(inGdkScale) >= 2 ? 200 : 100;
  const int x = (screenWidth - BKScaled(kFrameWidth, scale)) / 2 + BKScaled(400, scale);
  const int y = (screenHeight - BKScaled(kFrameHeight, scale)) / 2 + BKScaled(112, scale);
  std::vector<long> peaks;
  // The installer's analytics go nowhere but loopback.
  setenv("TZ_TELVO_HOST", "127.0.0.1", 1);
  setenv("TZ_TELVO_PORT", "1", 1);
  std::vector<double> times;
  for (int round = 0; round < 5; ++round) {
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      setenv("GDK_SCALE", inGdkScale, 1);
      execl(inInstaller, inInstaller, static_cast<char*>(nullptr));
      _exit(127);
    }
    bool shown = false;
    while (Clock::now() - start < std::chrono::seconds(10)) {
      if (IsLogoShown(display, x, y)) {
        shown = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double elapsed = Ms(Clock::now() - start);
    if (shown) peaks.push_back(PeakKib(pid));
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
      std::printf("startup  the installer did not stop on SIGTERM\n");
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (shown) times.push_back(elapsed);
    // Let the screen clear before the next start.
    while (IsLogoShown(display, x, y)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(display);
  std::filesystem::remove(copy);
  if (times.empty()) {
    std::printf("startup  the welcome screen never appeared\n");
    return;
  }
  std::sort(times.begin(), times.end());
  std::sort(peaks.begin(), peaks.end());
  std::printf(
      "startup  GDK_SCALE=%s: window on screen after %.1f ms (median of %zu; fastest %.1f, slowest %.1f; "
      "limit "
      "300 ms); installer's peak then %.1f MiB resident (median)\n",
      inGdkScale, times[times.size() / 2], times.size(), times.front(), times.back(),
      peaks[peaks.size() / 2] / 1024.0);
}

// CPU ticks of each thread of this process, by thread id.
std::map<std::string, long> ThreadTicks() {
  std::map<std::string, long> ticks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    const size_t open = text.find('(');
    ticks[entry.path().filename().string() + " " + text.substr(open + 1, close - open - 1)] = utime + stime;
  }
  return ticks;
}

void BenchCpu() {
  BKInstallerUICore core(nullptr, nullptr, TZString(), 1);
  XBKInstallerUICore window(core);
  window.CreateMainWindow();
  core.OnInstallBegin();  // to the notification area, as the service's first report does
  core.RestoreWindow();   // and back: the slide show with the running stripes
  std::atomic<bool> running{true};
  std::thread stop([&running] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    running = false;
  });
  window.PumpMessages(running);  // settle
  stop.join();
  const uint64_t paints = window.GetPaintCount();
  const double cpu = CpuSeconds();
  const std::map<std::string, long> ticksBefore = ThreadTicks();
  const auto start = Clock::now();
  running = true;
  std::thread stop2([&running] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    running = false;
  });
  window.PumpMessages(running);
  stop2.join();
  const double wall = Ms(Clock::now() - start) / 1000.0;
  const double used = CpuSeconds() - cpu;
  const long hz = sysconf(_SC_CLK_TCK);
  for (const auto& [thread, ticks] : ThreadTicks()) {
    const auto before = ticksBefore.find(thread);
    const long used = ticks - (before == ticksBefore.end() ? 0 : before->second);
    if (used > 0) std::printf("         thread %s: %.2f %%\n", thread.c_str(), 100.0 * used / hz / wall);
  }
  std::printf("cpu      %.2f %% of one core at %.1f frames a second over %.1f s (state %d; limit 3 %%)\n",
              100.0 * used / wall, (window.GetPaintCount() - paints) / wall, wall,
              static_cast<int>(core.GetState()));
}

}  // namespace

int main(int argc, char** argv) {
  TZLogger::Instance().m_enabled = false;
  XBKInstallerUICore::UseOwnMessageBoxes();
  // First, while this process holds no pictures: the children inherit its memory.
  BenchMemory("1", false);
  BenchMemory("2", false);
  BenchMemory("2", true);
  BenchCompose(kBKScale100, 2);
  BenchCompose(kBKScale200, 4);
  if (argc > 1) {
    BenchStartup(argv[1], "1");
    BenchStartup(argv[1], "2");
  }
  BenchCpu();
  return 0;
}
