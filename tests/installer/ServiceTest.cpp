// The installer service against the loopback servers, with a recording double of the user
// interface: the steps, their error codes, Retry resuming at the failed step, cancellation, and
// the launch as the desktop user under Xvfb with a window manager.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>

#include "InstallerTestSupport.h"
#include "LoopbackProxy.h"
#include "WaitFor.h"
#include "installer/BKDesktopUser.h"
#include "installer/BKInstallerService.h"
#include "network/TZBKCloudParams.h"
#include "network/TZBKCurlMultipartFileDownloader.h"
#include "platform/TZCustomExceptionHandler.h"
#include "platform/TZFileUtil.h"

using namespace tzinstalltest;

namespace {

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
  // The runs with the double leave their packages in the session folder; the real core removes it.
  void TearDown() override { TZFileUtil::DeleteSessionTempFolder(); }
};
const auto* const g_curl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// The test product: a script that stays alive a while so that the test can look at it in /proc.
const char kProductScript[] = "#!/bin/sh\n# morlix test product\nsleep 20\n";

class ServiceTest : public InstallerFixture {
 protected:
  ServiceTest() : InstallerFixture("service", "pkg", kProductScript) {}

  void SetUp() override {
    InstallerFixture::SetUp();
    // No desktop unless a test makes one: the launch step then fails with 9005.
    m_env.Unset("DISPLAY");
  }

  // Runs the service to its end.
  void RunService() {
    BKInstallerService service(m_ui, &m_handler);
    service.StartService();
    service.Join();
    m_succeeded = service.IsSuccessful();
    m_finished = service.IsFinished();
  }

  bool RegistryKeyMade() const {
    return fs::is_directory(m_root + "/registry/64/HKEY_LOCAL_MACHINE/SOFTWARE/Tarsel/Tarsel Morlix/11.0");
  }

  RecordingUI m_ui;
  InstallerCustomExceptionHandler m_handler;
  bool m_succeeded = false;
  bool m_finished = false;
};

TEST_F(ServiceTest, NoConnectionFailsBeforeTheHandshakeAndRetryStartsWithTheConnectionTest) {
  ServeGoodPackage();
  m_env.Set("TZ_FORCE_CONNECTED", "0");
  m_ui.m_onError = [this](int code) {
    if (code == 9000) m_env.Set("TZ_FORCE_CONNECTED", "1");
    return code == 9000;
  };
  RunService();
  EXPECT_EQ(m_ui.Errors(), (std::vector<int>{9000, 9005}));
  const std::vector<std::string> calls = m_ui.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Error9000");  // nothing began before the connection test failed
  EXPECT_EQ(calls[1], "InstallBegin");
  EXPECT_EQ(m_ui.m_installDoneCalls, 1);
  EXPECT_TRUE(m_finished);
  EXPECT_FALSE(m_succeeded);
}

// An exception that is not the installer's own ends the attempt with the running step's code and
// box. After an earlier Retry it must not start attempts by itself: each stage may begin once more
// at most before the test sets the exit flag to end a run that loops.
TEST_F(ServiceTest, AnUnknownExceptionInAStepShowsTheStepsBoxAndDoesNotLoop) {
  ServeGoodPackage();
  struct Row {
    const char* stage;
    std::function<void()> fail;
    int code;
  };
  const Row rows[] = {
      {"HandshakeBegin", [] { throw std::bad_alloc(); }, 9001},
      {"DownloadBegin", [] { throw std::runtime_error("from a library"); }, 9002},
      {"ExtractBegin", [] { throw 7; }, 9003},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stage);
    RecordingUI ui;
    m_env.Set("TZ_FORCE_CONNECTED", "0");
    std::atomic<int> failedStages{0};
    ui.m_onStage = [&](const std::string& inName) {
      if (inName != row.stage) return;
      if (++failedStages > 2) ui.m_exitRequested = true;
      row.fail();
    };
    // The first attempt fails with 9000 and is retried; the box of the second is answered Cancel.
    ui.m_onError = [this](int inCode) {
      m_env.Set("TZ_FORCE_CONNECTED", "1");
      return inCode == 9000;
    };
    BKInstallerService service(ui, &m_handler);
    service.StartService();
    service.Join();
    EXPECT_EQ(ui.Errors(), (std::vector<int>{9000, row.code}));
    EXPECT_EQ(failedStages, 1);
    EXPECT_EQ(ui.m_installDoneCalls, 1);
    EXPECT_TRUE(service.IsFinished());
    EXPECT_FALSE(service.IsSuccessful());
  }
}

TEST_F(ServiceTest, HandshakeFailuresGiveCode9001AfterFiveTries) {
  const std::string goodUrl = tztest::TestServers::Shared().NginxHttps("/x.zip");
  const struct {
    const char* name;
    std::string reply;  // empty: the server is down
  } rows[] = {
      {"server down", ""},
      {"not JSON", "this is not json {"},
      {"result not success", "{\"result\": \"failure\", \"morlixdownloadUrl\": \"" + goodUrl + "\"}"},
      {"result missing", "{\"morlixdownloadUrl\": \"" + goodUrl + "\"}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingUI ui;
    ScopedEnv env;
    if (row.reply.empty()) {
      // A port nobody listens on.
      env.Set("TZ_HANDSHAKE_PORT", "1");
    } else {
      WriteHandshake(row.reply);
    }
    const int before = CountAccess("GET", "/handshake");
    {
      BKInstallerService service(ui, &m_handler);
      service.StartService();
      service.Join();
    }
    EXPECT_EQ(ui.Errors(), std::vector<int>{9001});
    EXPECT_EQ(ui.Count("HandshakeBegin"), 1);
    EXPECT_EQ(ui.Count("DownloadBegin"), 0);
    EXPECT_EQ(CountAccess("GET", "/handshake") - before, row.reply.empty() ? 0 : 5);
  }
}

TEST_F(ServiceTest, HandshakeValuesAreKeptAndTheHandshakeIsNotRepeatedAfterADownloadFailure) {
  // The package is missing at first: the download fails, 9002; Retry after the package appears
  // downloads again without a new handshake.
  MakePackage(m_package + "-later", {{"installPath", m_installPath}}, {{"morlix", kProductScript}});
  const std::string url = tztest::TestServers::Shared().NginxHttps("/" + m_package + ".zip");
  WriteHandshake(SuccessReply(url, m_installPath));
  const std::string docroot = tztest::TestServers::Shared().DocRoot();
  m_ui.m_onError = [&](int code) {
    if (code == 9002)
      fs::rename(docroot + "/" + m_package + "-later.zip", docroot + "/" + m_package + ".zip");
    return code == 9002;
  };
  const int handshakesBefore = CountAccess("GET", "/handshake");
  RunService();
  EXPECT_EQ(m_ui.Errors(), (std::vector<int>{9002, 9005}));
  EXPECT_EQ(m_ui.Count("HandshakeBegin"), 1);
  EXPECT_EQ(m_ui.Count("HandshakeDone1"), 1);
  EXPECT_EQ(m_ui.Count("DownloadBegin"), 2);
  EXPECT_EQ(m_ui.Count("DownloadDone1"), 1);
  EXPECT_EQ(CountAccess("GET", "/handshake") - handshakesBefore, 1);
  // A 404 is final: one size query for the missing package, one for the good one.
  EXPECT_EQ(CountAccess("HEAD", "/" + m_package + ".zip"), 2);
  EXPECT_TRUE(fs::exists(m_installPath));
}

// (Faults of single ranges are retried with growing pauses inside each DownloadFile call; the
// network tests cover them. Here the package server refuses the download as a whole.)
TEST_F(ServiceTest, PackageServerFaultsGiveCode9002) {
  const std::string name = m_package + "-faults";
  MakePackage(name, {{"installPath", m_installPath}}, {{"morlix", kProductScript}});
  const tztest::TestServers& servers = tztest::TestServers::Shared();
  const struct {
    const char* name;
    std::string url;
  } rows[] = {
      {"404", servers.NginxHttps("/no-such-package.zip")},
      {"403 for the whole file", servers.FaultHttps("/status/403/" + name + ".zip")},
      {"certificate for another host", servers.FaultWrongHost("/file/" + name + ".zip")},
      {"empty URL", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteHandshake(SuccessReply(row.url, m_installPath));
    RecordingUI ui;
    {
      BKInstallerService service(ui, &m_handler);
      service.StartService();
      service.Join();
    }
    EXPECT_EQ(ui.Errors(), std::vector<int>{9002});
    EXPECT_EQ(ui.Count("ExtractBegin"), 0);
  }
}

// Behind an HTTP proxy named by https_proxy (tinyproxy, started here): the handshake and the
// package both go through its CONNECT tunnels and the product is installed (no desktop here, so
// only the launch fails).
TEST_F(ServiceTest, InstallsThroughARealProxy) {
  tztest::LoopbackProxy proxy(m_root);
  ASSERT_TRUE(proxy.Ok()) << "tinyproxy did not start";
  m_env.Set("https_proxy", proxy.Url());
  m_env.Unset("no_proxy");
  m_env.Unset("NO_PROXY");
  ServeGoodPackage();
  RunService();
  EXPECT_EQ(m_ui.Errors(), std::vector<int>{9005});
  EXPECT_EQ(m_ui.Count("HandshakeDone1"), 1);
  EXPECT_EQ(m_ui.Count("DownloadDone1"), 1);
  EXPECT_TRUE(RegistryKeyMade());
  // One tunnel for the handshake, at least one for the package.
  EXPECT_GE(proxy.ConnectionsTo(NginxHttpsPort()), 2) << proxy.Log();
}

// The package from servers and networks as people have them. Each row installs the product (no
// desktop here, so only the launch fails with 9005) or, where the downloader's rule refuses the
// server, ends the download step with 9002 and extracts nothing. A redirect may change the host and
// port but never leave HTTPS.
TEST_F(ServiceTest, InstallsFromServersAndNetworksAsTheyAre) {
  const tztest::TestServers& servers = tztest::TestServers::Shared();
  const std::string zip = m_package + ".zip";
  // The HTTP/2 row is only one if the server really offers HTTP/2: curl takes it when offered.
  const std::string curlVersion = Capture("curl -s -o /dev/null -w '%{http_version}' --cacert '" +
                                          servers.CaFile() + "' '" + servers.NginxHttp2("/" + zip) + "'");
  struct Row {
    const char* name;
    std::string url;
    bool proxySkipped;  // https_proxy names a real proxy and no_proxy names the server
    std::vector<int> errors;
  };
  const Row rows[] = {
      {"no_proxy names the server", servers.NginxHttps("/" + zip), true, {9005}},
      {"no byte ranges", servers.NginxHttps("/noranges/" + zip), false, {9005}},
      {"GET-only link, HEAD refused with 403", servers.FaultHttps("/headstatus/403/" + zip), false, {9005}},
      {"redirect to another host and port",
       servers.FaultHttps("/goto?u=" + servers.NginxHttps("/" + zip, "localhost")),
       false,
       {9005}},
      {"redirect from HTTPS to plain HTTP",
       servers.FaultHttps("/goto?u=" + servers.NginxHttp("/" + zip)),
       false,
       {9002}},
      {"HTTP/2 server", servers.NginxHttp2("/" + zip), false, {9005}},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = m_root + "/row" + std::to_string(index++);
    const std::string installPath = folder + "/install/morlix";
    fs::create_directories(folder);
    ScopedEnv env;
    env.Set("TZ_REGISTRY_ROOT", folder + "/registry");
    std::unique_ptr<tztest::LoopbackProxy> proxy;
    if (row.proxySkipped) {
      proxy = std::make_unique<tztest::LoopbackProxy>(folder);
      ASSERT_TRUE(proxy->Ok()) << "tinyproxy did not start";
      env.Set("https_proxy", proxy->Url());
      env.Set("no_proxy", "127.0.0.1,localhost");
      env.Unset("NO_PROXY");
    }
    MakePackage(m_package, {{"installPath", installPath}}, {{"morlix", kProductScript}});
    WriteHandshake(SuccessReply(row.url, installPath));
    RecordingUI ui;
    {
      BKInstallerService service(ui, &m_handler);
      service.StartService();
      service.Join();
    }
    EXPECT_EQ(ui.Errors(), row.errors);
    const bool installs = row.errors == std::vector<int>{9005};
    EXPECT_EQ(ui.Count("DownloadDone1"), installs ? 1 : 0);
    EXPECT_EQ(fs::is_regular_file(installPath) ? ReadFile(installPath) : "", installs ? kProductScript : "");
    EXPECT_EQ(fs::is_directory(folder + "/registry/64/HKEY_LOCAL_MACHINE/SOFTWARE/Tarsel/Tarsel Morlix/11.0"),
              installs);
    if (proxy) {
      EXPECT_EQ(ui.Count("HandshakeDone1"), 1);
      EXPECT_EQ(proxy->Log().find("opensock"), std::string::npos) << proxy->Log();
    }
  }
  EXPECT_EQ(curlVersion, "2");
}

TEST_F(ServiceTest, ExtractionSetupAndLaunchFailures) {
  const tztest::TestServers& servers = tztest::TestServers::Shared();
  // A corrupt package: bytes that are no zip archive.
  servers.MakeFile(m_package + "-corrupt.zip", 300000, 7);
  // A package without Set-up.exe.
  MakePackage(m_package + "-nosetup", {{"installPath", m_installPath}}, {{"morlix", kProductScript}}, false);
  const struct {
    const char* name;
    std::string package;
    int code;
    const char* reached;  // the last step begun
  } rows[] = {
      {"corrupt package", m_package + "-corrupt", 9003, "ExtractBegin"},
      {"no Set-up.exe", m_package + "-nosetup", 9004, "SetupBegin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteHandshake(SuccessReply(servers.NginxHttps("/" + row.package + ".zip"), m_installPath));
    RecordingUI ui;
    {
      BKInstallerService service(ui, &m_handler);
      service.StartService();
      service.Join();
    }
    EXPECT_EQ(ui.Errors(), std::vector<int>{row.code});
    EXPECT_EQ(ui.Count(row.reached), 1);
    EXPECT_EQ(ui.Count("AppLaunchBegin"), 0);
  }
}

TEST_F(ServiceTest, SetupExitCodesReachTheUserAndRetryResumesAtSetup) {
  for (const int code : {7, 19, 30, 32}) {
    SCOPED_TRACE(code);
    const std::string codeFile = m_root + "/exit-code-" + std::to_string(code);
    WriteAll(codeFile, std::to_string(code));
    fs::remove_all(m_root + "/install");
    ServeGoodPackage({{"exitCodeFile", codeFile}});
    RecordingUI ui;
    ui.m_onError = [&](int inCode) { return inCode == code; };
    const int handshakes = CountAccess("GET", "/handshake");
    const int sizeQueries = CountAccess("HEAD", "/" + m_package + ".zip");
    const int ranges = CountAccess("GET", "/" + m_package + ".zip");
    {
      BKInstallerService service(ui, &m_handler);
      service.StartService();
      service.Join();
      // The retry reused the package and the extraction folder of the first attempt.
      EXPECT_TRUE(fs::exists(service.GetExtractFolder().ToString().ToUTF8() + "/Set-up.exe"));
    }
    EXPECT_EQ(ui.Errors(), (std::vector<int>{code, 9005}));
    EXPECT_EQ(ui.Count("SetupBegin"), 2);
    EXPECT_EQ(ui.Count("SetupDone"), 1);
    EXPECT_EQ(ui.Count("ExtractBegin"), 1);
    EXPECT_EQ(ui.Count("DownloadBegin"), 1);
    EXPECT_EQ(ui.Count("HandshakeBegin"), 1);
    // The servers saw one handshake and one download.
    EXPECT_EQ(CountAccess("GET", "/handshake") - handshakes, 1);
    EXPECT_EQ(CountAccess("HEAD", "/" + m_package + ".zip") - sizeQueries, 1);
    EXPECT_EQ(CountAccess("GET", "/" + m_package + ".zip") - ranges, 1);
    EXPECT_TRUE(fs::exists(m_installPath));
    EXPECT_TRUE(RegistryKeyMade());
  }
}

TEST_F(ServiceTest, DebugLogBesideTheInstallerIsRemovedOnlyWhenSetupMadeIt) {
  const std::string sideFile = TZFileUtil::GetApplicationPath().Parent().ToString().ToUTF8() + "/debug.log";
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    fs::remove(sideFile);
    if (existed) WriteAll(sideFile, "kept\n");
    ServeGoodPackage({{"debugLog", sideFile}});
    RecordingUI ui;
    {
      BKInstallerService service(ui, &m_handler);
      service.StartService();
      service.Join();
    }
    EXPECT_EQ(ui.Count("SetupDone"), 1);
    EXPECT_EQ(fs::exists(sideFile), existed);
    if (existed) {
      EXPECT_EQ(ReadFile(sideFile).substr(0, 5), "kept\n");
    }
    fs::remove(sideFile);
  }
}

TEST_F(ServiceTest, CancelDuringTheDownloadStopsEveryPartWithoutAnErrorBox) {
  // Every range stalls; the user leaves once the download has begun, every part on its way (each
  // range asked for, and held).
  const std::string name = m_package + "-stall";
  const uint64_t size = 35 * 1024 * 1024;
  const int parts =
      static_cast<int>(TZBKCurlMultipartFileDownloader::PartCount(size, TZBKCloudParams().m_partSizeBytes));
  tztest::TestServers::Shared().MakeFile(name + ".bin", size, 3);
  WriteHandshake(SuccessReply(tztest::TestServers::Shared().FaultHttps("/stall/any/1000000/" + name + ".bin"),
                              m_installPath));
  std::chrono::steady_clock::time_point cancelledAt;
  std::atomic<bool> cancelled{false};
  std::thread leaver([&] {
    EXPECT_TRUE(tztest::WaitFor([&] {
      return m_ui.Count("DownloadBegin") > 0 && CountFaultRequests("GET", name) >= parts;
    })) << "the download never had every part on its way";
    cancelledAt = std::chrono::steady_clock::now();
    cancelled = true;
    m_ui.RequestExit();
  });
  BKInstallerService service(m_ui, &m_handler);
  service.StartService();
  service.Join();
  const auto ended = std::chrono::steady_clock::now();
  leaver.join();
  ASSERT_TRUE(cancelled.load());
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelledAt).count(), 2000);
  EXPECT_TRUE(m_ui.Errors().empty());
  EXPECT_EQ(m_ui.m_installDoneCalls, 1);
  EXPECT_EQ(m_ui.Count("DownloadDone1"), 0);
  EXPECT_EQ(m_ui.Count("ExtractBegin"), 0);
  // Nothing remains beside the package file: no part file, and no working file either, since the
  // fault server shows no version a later run could resume against (the resuming case is
  // ADownloadLeftThroughTheWindowResumesInTheNextRun).
  const std::string package = service.GetPackageFile().ToString().ToUTF8();
  ASSERT_FALSE(package.empty());
  for (const auto& entry : fs::directory_iterator(fs::path(package).parent_path()))
    EXPECT_EQ(entry.path().string().rfind(package, 0) == 0 && entry.path().string() != package, false)
        << entry.path();
}

// The handshake reply inReply with the package hash member set to inValue (JSON text).
std::string WithHash(const std::string& inReply, const std::string& inValue) {
  return inReply.substr(0, inReply.rfind('}')) + ", \"morlixdownloadSha256\": " + inValue + "}";
}

// The package cache's entries and working files in inFolder.
std::vector<std::string> CacheEntries(const std::string& inFolder) {
  std::vector<std::string> names;
  if (!fs::is_directory(inFolder)) return names;
  for (const auto& entry : fs::directory_iterator(inFolder))
    names.push_back(entry.path().filename().string());
  return names;
}

// The package's SHA-256 in the reply: a right one (either case) installs, a wrong one is 9003 with
// nothing extracted and nothing left in the cache, an unusable one fails the handshake. A plain
// http:// URL without a hash is refused as root (9002, the package never asked for) and installs
// for a user; with a hash it installs for both.
TEST_F(ServiceTest, PackageHashDecidesWhatIsExtracted) {
  const tztest::TestServers& servers = tztest::TestServers::Shared();
  const std::string package =
      MakePackage(m_package, {{"installPath", m_installPath}}, {{"morlix", kProductScript}});
  std::string sha256 = tztest::Sha256OfFile(package);
  std::string upper = sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string wrong = sha256;
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  const bool root = ::geteuid() == 0;
  const std::string https = servers.NginxHttps("/" + m_package + ".zip");
  const std::string http = servers.NginxHttp("/" + m_package + ".zip");
  const struct {
    const char* why;
    std::string url;
    std::string hash;  // JSON value; empty: no member
    std::vector<int> errors;
  } rows[] = {
      {"right hash", https, "\"" + sha256 + "\"", {9005}},
      {"right hash in upper case", https, "\"" + upper + "\"", {9005}},
      {"wrong hash", https, "\"" + wrong + "\"", {9003}},
      {"63 digits", https, "\"" + sha256.substr(1) + "\"", {9001}},
      {"a number", https, "12", {9001}},
      {"http, no hash", http, "", {root ? 9002 : 9005}},
      {"http with the right hash", http, "\"" + sha256 + "\"", {9005}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    fs::remove_all(m_root + "/registry");
    fs::remove_all(m_root + "/install");
    const std::string reply = SuccessReply(r.url, m_installPath);
    WriteHandshake(r.hash.empty() ? reply : WithHash(reply, r.hash));
    const int gets = CountAccess("GET", "/" + m_package + ".zip");
    RecordingUI ui;
    {
      BKInstallerService service(ui, &m_handler);
      service.StartService();
      service.Join();
    }
    EXPECT_EQ(ui.Errors(), r.errors);
    const bool installed = r.errors == std::vector<int>{9005};
    EXPECT_EQ(ui.Count("ExtractBegin"), installed ? 1 : 0);
    EXPECT_EQ(RegistryKeyMade(), installed);
    if (r.errors[0] == 9003) {
      EXPECT_GT(CountAccess("GET", "/" + m_package + ".zip"), gets);
    }
    if (r.errors[0] == 9002 || r.errors[0] == 9001) {
      EXPECT_EQ(CountAccess("GET", "/" + m_package + ".zip"), gets);
    }
    // Installed, refused or wrong: the cache keeps nothing.
    EXPECT_EQ(CacheEntries(m_root + "/cache"), std::vector<std::string>{});
  }
}

// A run that fails after the download leaves the package in the cache (and removes another
// build's); the next run with the same hash uses it without asking the server, and one without a
// hash does not trust it and downloads again.
TEST_F(ServiceTest, TheCachedPackageOutlivesAFailedRunAndIsUsedWhenTheHashVouchesForIt) {
  const tztest::TestServers& servers = tztest::TestServers::Shared();
  // No Set-up.exe: the run fails at the setup step, after the download (9004).
  const std::string package =
      MakePackage(m_package, {{"installPath", m_installPath}}, {{"morlix", kProductScript}}, false);
  const std::string url = servers.NginxHttps("/" + m_package + ".zip");
  const std::string cache = m_root + "/cache";
  fs::create_directories(cache);
  fs::permissions(cache, fs::perms::owner_all);
  WriteAll(cache + "/morlix-package-41-0123456789abcdef.zip", "an older build");
  WriteHandshake(WithHash(SuccessReply(url, m_installPath), "\"" + tztest::Sha256OfFile(package) + "\""));
  auto run = [&](std::vector<int> inErrors) {
    RecordingUI ui;
    BKInstallerService service(ui, &m_handler);
    service.StartService();
    service.Join();
    EXPECT_EQ(ui.Errors(), inErrors);
    return service.GetPackageFile().ToString().ToUTF8();
  };
  const std::string cached = run({9004});
  EXPECT_EQ(fs::path(cached).parent_path(), fs::path(cache));
  EXPECT_EQ(CacheEntries(cache), std::vector<std::string>{fs::path(cached).filename().string()});
  EXPECT_EQ(tztest::Sha256OfFile(cached), tztest::Sha256OfFile(package));

  // The server has lost the package: only the cache can serve it.
  fs::rename(package, package + ".gone");
  const int heads = CountAccess("HEAD", "/" + m_package + ".zip");
  const int gets = CountAccess("GET", "/" + m_package + ".zip");
  EXPECT_EQ(run({9004}), cached);
  EXPECT_EQ(CountAccess("HEAD", "/" + m_package + ".zip"), heads);
  EXPECT_EQ(CountAccess("GET", "/" + m_package + ".zip"), gets);

  // Without a hash the cached package is not trusted: the download is tried (404) and the cache is empty.
  WriteHandshake(SuccessReply(url, m_installPath));
  run({9002});
  EXPECT_GT(CountAccess("HEAD", "/" + m_package + ".zip"), heads);
  EXPECT_EQ(CacheEntries(cache), std::vector<std::string>{});
  fs::rename(package + ".gone", package);
}

// A cache folder that is a link is refused: the package goes to the session folder as without a
// cache, the install still succeeds, and nothing is written through the link.
TEST_F(ServiceTest, ACacheFolderThatIsALinkIsNotUsed) {
  fs::create_directories(m_root + "/elsewhere");
  fs::create_directory_symlink(m_root + "/elsewhere", m_root + "/cache");
  ServeGoodPackage();
  BKInstallerService service(m_ui, &m_handler);
  service.StartService();
  service.Join();
  EXPECT_EQ(m_ui.Errors(), std::vector<int>{9005});
  EXPECT_TRUE(RegistryKeyMade());
  EXPECT_EQ(CacheEntries(m_root + "/elsewhere"), std::vector<std::string>{});
  EXPECT_EQ(service.GetPackageFile().GetPath().Parent().ToString().ToUTF8(),
            TZFileUtil::GetSessionTempFolder().ToString().ToUTF8());
}

// The bytes nginx sent for GETs of URIs containing inText (its access log's fourth field).
uint64_t BytesServed(const std::string& inText) {
  CountAccess("GET", inText);  // waits for nginx to write its lines
  std::istringstream log(ReadFile(tztest::TestServers::Shared().Dir() + "/logs/access.log"));
  uint64_t bytes = 0;
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string method, uri, status;
    uint64_t sent = 0;
    if (fields >> method >> uri >> status >> sent && method == "GET" && uri.find(inText) != std::string::npos)
      bytes += sent;
  }
  return bytes;
}

// Leaving during the download keeps the cached package's working file and record; the next run
// resumes it: it fetches about what was missing, checks the whole file against the reply's hash,
// installs, and leaves the cache empty.
TEST_F(ServiceTest, ADownloadLeftThroughTheWindowResumesInTheNextRun) {
  const tztest::TestServers& servers = tztest::TestServers::Shared();
  // About 25 MB that do not compress: three parts of the installer's 10 MB, served at 4 MB/s each.
  std::string big(25 * 1000 * 1000, '\0');
  std::mt19937 random(5);
  for (char& c : big) c = static_cast<char>(random());
  const std::string package = MakePackage(m_package, {{"installPath", m_installPath}},
                                          {{"morlix", kProductScript}, {"data.bin", big}});
  const uint64_t size = fs::file_size(package);
  const std::string uri = "/slow/" + m_package + ".zip";
  WriteHandshake(WithHash(SuccessReply(servers.NginxHttps(uri), m_installPath),
                          "\"" + tztest::Sha256OfFile(package) + "\""));
  const uint64_t servedBefore = BytesServed(uri);
  {
    RecordingUI ui;
    ui.m_onProgress = [&](int inPercent) {
      if (inPercent >= 40) ui.RequestExit();
    };
    BKInstallerService service(ui, &m_handler);
    service.StartService();
    service.Join();
    EXPECT_EQ(ui.Errors(), std::vector<int>{});
    EXPECT_EQ(ui.Count("DownloadDone1"), 0);
  }
  std::vector<std::string> cached = CacheEntries(m_root + "/cache");
  std::sort(cached.begin(), cached.end());
  ASSERT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached[1], cached[0] + "-state");
  EXPECT_EQ(cached[0].substr(cached[0].size() - 5), ".tzdl");
  const uint64_t first = BytesServed(uri) - servedBefore;

  RunService();
  EXPECT_EQ(m_ui.Errors(), std::vector<int>{9005});
  EXPECT_TRUE(RegistryKeyMade());
  const uint64_t second = BytesServed(uri) - servedBefore - first;
  // Resumed: blocks of the first run were kept, and little was paid twice (a block per part in
  // flight, and what sat in the socket when the first run stopped).
  EXPECT_LT(second, size - 2 * 1024 * 1024) << "first run " << first;
  EXPECT_LE(first + second, size + 3 * 2 * 1024 * 1024) << "first run " << first;
  EXPECT_EQ(CacheEntries(m_root + "/cache"), std::vector<std::string>{});
}

TEST_F(ServiceTest, PauseAndResumeThrowAndStopServiceNeedsJoin) {
  BKInstallerService service(m_ui, &m_handler);
  EXPECT_THROW(service.Pause(), TZBKException);
  EXPECT_THROW(service.Resume(), TZBKException);
  EXPECT_THROW(service.StopService(false), TZBKException);
  EXPECT_FALSE(service.IsFinished());
}

TEST(FormatSystemErrorTest, KnownAndUnknownCodes) {
  EXPECT_EQ(FormatSystemError(2).ToUTF8(), "No such file or directory (Error # 2 = 0x00000002)");
  EXPECT_EQ(FormatSystemError(1234).ToUTF8(), "Error # 1234 (0x000004d2)");
  EXPECT_EQ(FormatSystemError(1).ToUTF8(), "Operation not permitted (Error # 1 = 0x00000001)");
}

TEST(RunAsDesktopUserTest, NoDisplayMeansNoDesktopShell) {
  ScopedEnv env;
  env.Unset("DISPLAY");
  TZString error;
  EXPECT_FALSE(RunAsDesktopUser(TZString(u"/bin/true"), TZString(u"\"/bin/true\""), &error));
  EXPECT_EQ(error.ToUTF8(), "No desktop shell is present");
  EXPECT_FALSE(RunAsDesktopUser(TZString(u"/bin/true"), TZString(u"\"/bin/true\""), nullptr));
}

// ---- With a desktop (Xvfb and jwm) -------------------------------------------------------------

class DesktopServiceTest : public ServiceTest {};

TEST_F(DesktopServiceTest, InstallsAndStartsTheProductAsTheDesktopUser) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and jwm did not start";
  m_env.Set("DISPLAY", desktop.Display());
  ServeGoodPackage();
  RunService();
  EXPECT_TRUE(m_ui.Errors().empty());
  EXPECT_TRUE(m_succeeded);
  EXPECT_EQ(m_ui.Calls(),
            (std::vector<std::string>{"InstallBegin", "HandshakeBegin", "HandshakeDone1", "DownloadBegin",
                                      "DownloadDone1", "ExtractBegin", "ExtractDone", "SetupBegin",
                                      "SetupDone", "AppLaunchBegin", "AppLaunchDone", "InstallDone"}));
  EXPECT_GT(m_ui.m_progressCalls, 0);
  EXPECT_TRUE(RegistryKeyMade());
  // The product runs as the desktop's user, with the desktop's display and the arguments.
  std::vector<int> products;
  for (int i = 0; i < 50 && products.empty(); ++i) {
    products = FindProcesses(m_installPath + " --campaignID cnet");
    if (products.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(StatusField(products[0], "Uid"), desktop.DesktopUid());
  EXPECT_NE(StatusField(products[0], "PPid"), getpid());
  const std::string environ = ReadFile("/proc/" + std::to_string(products[0]) + "/environ");
  EXPECT_NE(environ.find("DISPLAY=" + desktop.Display()), std::string::npos);
  EXPECT_EQ(environ.find("TZ_HANDSHAKE_HOST"), std::string::npos);  // a clean environment
  kill(products[0], SIGTERM);
}

TEST(RunAsDesktopUserXResTest, ShellWithoutWmPidIsFoundThroughTheXServer) {
  // The stand-in shell sets no _NET_WM_PID: its process comes from the X-Resource extension.
  DesktopSession desktop(TZ_FAKE_SHELL_EXE);
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and the stand-in shell did not start";
  ASSERT_NE(std::system("xprop -id $(xprop -root _NET_SUPPORTING_WM_CHECK | awk '{print $NF}') _NET_WM_PID "
                        "| grep -q ' = '"),
            0);
  TZString error;
  const std::string command = "\"/bin/sh\" -c \"sleep 5\" xres-product-marker";
  ASSERT_TRUE(RunAsDesktopUser(TZString(u"/bin/sh"), TZString(command.c_str()), &error)) << error.ToUTF8();
  EXPECT_TRUE(error.empty());
  std::vector<int> products;
  for (int i = 0; i < 50 && products.empty(); ++i) {
    products = FindProcesses("sleep 5 xres-product-marker");
    if (products.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(StatusField(products[0], "Uid"), desktop.DesktopUid());
  kill(products[0], SIGTERM);
}

// An installer running as neither root nor the desktop's user may not start anything as that
// user: the privilege step fails with its reason and nothing is started.
TEST(RunAsDesktopUserTest, AThirdUserGetsThePrivilegeReason) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming a third user needs root";
  DesktopSession desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and jwm did not start";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    setenv("DISPLAY", desktop.Display().c_str(), 1);
    const uid_t third = 54321;  // no account: neither root nor the desktop's user (nobody)
    if (setgroups(0, nullptr) != 0 || setgid(third) != 0 || setuid(third) != 0) _exit(3);
    TZString error;
    const bool started =
        RunAsDesktopUser(TZString(u"/bin/sh"), TZString("\"/bin/sh\" -c \"exit 0\""), &error);
    const std::string text = error.ToUTF8();
    const bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(started ? 1 : written ? 0 : 4);
  }
  close(fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text.rfind("AdjustTokenPrivileges failed:  Operation not permitted", 0), 0u) << text;
}

TEST_F(DesktopServiceTest, ProductThatCannotBeExecutedGives9005) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.Ready()) << "Xvfb and jwm did not start";
  m_env.Set("DISPLAY", desktop.Display());
  ServeGoodPackage();
  // The handshake names an install path the setup program does not create.
  WriteHandshake(SuccessReply(tztest::TestServers::Shared().NginxHttps("/" + m_package + ".zip"),
                              m_root + "/install/missing"));
  RunService();
  EXPECT_EQ(m_ui.Errors(), std::vector<int>{9005});
  TZString error;
  EXPECT_FALSE(RunAsDesktopUser(TZString((m_root + "/install/missing").c_str()),
                                TZString(("\"" + m_root + "/install/missing\"").c_str()), &error));
  EXPECT_EQ(error.ToUTF8().rfind("CreateProcessWithTokenW failed:  No such file or directory", 0), 0u)
      << error.ToUTF8();
}

}  // namespace
