// The request pieces on their own: header parsing, the transfer callbacks, the header lists,
// the handshake request's URL and header lines, and the handshake reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "TestFiles.h"
#include "network/BKHandshakeResponse.h"
#include "network/TZBKCloudUtilsLite.h"
#include "network/TZBKDownloadFile.h"
#include "network/TZBKHandshakeRequest.h"
#include "platform/SystemUtils.h"
#include "platform/TZBKException.h"

namespace {

// Checks the network helpers by calling them directly, the way curl would call its callbacks, and
// then checking the state they leave behind. Most tests are tables of rows, each traced by
// SCOPED_TRACE. Sinks and sources share one std::atomic<bool> that TZBKSetCancelled raises partway
// through a test, so the order of calls matters: bytes buffered by earlier calls are still pending
// when cancellation arrives. Recorder stands in for the progress receiver, and scratch folders
// give each file test fresh paths. The download-file tests combine CreateBeside, WriteAt or
// TZBKRegionWriter, and Commit, then read the target back.
std::list<TZString> Lines(std::initializer_list<const char*> inLines) {
  std::list<TZString> lines;
  for (const char* l : inLines) lines.push_back(TZString(l));
  return lines;
}

// Comparing as std::string lets EXPECT_EQ check against plain literals and print readable values
// when a check fails.
std::string Utf8(const TZString& inText) { return inText.ToUTF8(); }

using tztest::ReadFile;

// Keeps what the last OnProgress call received and counts the calls. It returns answer, so a test
// can make the receiver refuse the progress report.
struct Recorder : ITZBKCurlProgressCallback {
  bool OnProgress(void* inContext, int32_t& inPercent) override {
    context = inContext;
    percent = inPercent;
    ++calls;
    return answer;
  }
  void* context = nullptr;
  // Starts at -1 so that a row expecting 0 proves a call really happened rather than the default
  // standing in.
  int32_t percent = -1;
  int calls = 0;
  bool answer = true;
};

}  // namespace

// The rows expect the header name to match without regard to case, with spaces, tabs and a
// trailing \r trimmed around the value. The first of two Content-Length lines wins (7, not 9).
// Names with a prefix or suffix, a line with no colon, and an empty list all give an empty string.
TEST(CloudUtils, FindContentLengthReadsNamesWithoutRegardToCase) {
  struct Row {
    std::list<TZString> lines;
    const char* expected;
  } rows[] = {
      {Lines({"HTTP/1.1 200 OK\r", "Content-Length: 10\r", ""}), "10"},
      {Lines({"content-length: 10\r"}), "10"},
      {Lines({"Content-Length:10"}), "10"},
      {Lines({"CONTENT-LENGTH :\t 42 \r"}), "42"},
      {Lines({"Content-Type: text/plain\r", "Content-Length: 7\r", "Content-Length: 9\r"}), "7"},
      {Lines({"X-Content-Length: 5\r", "Content-Length-Extra: 6\r"}), ""},
      {Lines({"Content-Length\r", "no colon at all"}), ""},
      {Lines({}), ""},
  };
  // The row index goes into SCOPED_TRACE so a failure names the row that failed.
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE("row " + std::to_string(row++));
    EXPECT_EQ(Utf8(TZBKCloudUtilsLite::FindContentLength(r.lines)), r.expected);
  }
}

// The block holds a 302 redirect's headers and then the final 200's headers. FindContentLength
// over every line stops at the redirect's 6. LastResponseLines keeps only the final response's
// lines, which gives 1000.
TEST(CloudUtils, LastResponseLinesSkipRedirectBlocks) {
  const TZString block(
      "HTTP/1.1 302 Found\r\nContent-Length: 6\r\nLocation: /x\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  const auto all = TZBKCloudUtilsLite::SplitLines(block);
  EXPECT_EQ(Utf8(TZBKCloudUtilsLite::FindContentLength(all)), "6");
  EXPECT_EQ(Utf8(TZBKCloudUtilsLite::FindContentLength(TZBKCloudUtilsLite::LastResponseLines(all))), "1000");
  const auto none = Lines({"Content-Length: 3"});
  // A list with no status line comes back whole, here its single line.
  EXPECT_EQ(TZBKCloudUtilsLite::LastResponseLines(none).size(), 1u);
}

// Splitting happens only on \n: "a\r" keeps its \r, the empty piece between two \n is kept as "",
// and the tail with no newline becomes "c".
TEST(CloudUtils, SplitLinesCutsAtNewlinesOnly) {
  const auto lines = TZBKCloudUtilsLite::SplitLines(TZString("a\r\nb\n\nc"));
  std::vector<std::string> got;
  for (const auto& l : lines) got.push_back(Utf8(l));
  EXPECT_EQ(got, (std::vector<std::string>{"a\r", "b", "", "c"}));
}

// The expected percentages fit rounding to the nearest percent, halves up. 511 of 1023 is 49.95,
// giving 50; 1 of 3 gives 33; 101 of 200 is 50.5, giving 51. A zero total gives 0. m_upload
// selects which pair of counts is used, so an upload row with only download counts gives 0.
TEST(CloudUtils, ProgressPercentages) {
  struct Row {
    bool upload;
    curl_off_t dlTotal, dlNow, ulTotal, ulNow;
    int32_t percent;
  } rows[] = {
      {false, 0, 0, 0, 0, 0},  {false, 1023, 511, 0, 0, 50}, {false, 1000, 1000, 0, 0, 100},
      {false, 3, 1, 0, 0, 33}, {true, 0, 0, 200, 101, 51},   {true, 500, 500, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "upload " << r.upload << " dl " << r.dlNow << "/" << r.dlTotal
                                      << " ul " << r.ulNow << "/" << r.ulTotal);
    // A fresh receiver for each row means percent and context reflect only that row's call.
    Recorder receiver;
    int context = 0;
    TZBKCurlProgress progress;
    progress.m_receiver = &receiver;
    progress.m_context = &context;
    progress.m_upload = r.upload;
    // The arguments follow curl's transfer-info order: download total, download now, upload total,
    // upload now. A return of 0 lets the transfer go on.
    EXPECT_EQ(TZBKCloudUtilsLite::ProgressCallback(&progress, r.dlTotal, r.dlNow, r.ulTotal, r.ulNow), 0);
    EXPECT_EQ(receiver.percent, r.percent);
    EXPECT_EQ(receiver.context, &context);
  }
}

// A nonzero return tells curl to abort the transfer. Both a refusing receiver and a raised cancel
// flag produce 1, and a null progress pointer produces 0.
TEST(CloudUtils, ProgressStopsOnCancelOrRefusal) {
  Recorder receiver;
  std::atomic<bool> cancel{false};
  TZBKCurlProgress progress;
  progress.m_cancelFlag = &cancel;
  progress.m_receiver = &receiver;
  // A null user pointer is tolerated and does not stop the transfer.
  EXPECT_EQ(TZBKCloudUtilsLite::ProgressCallback(nullptr, 10, 5, 0, 0), 0);
  EXPECT_EQ(TZBKCloudUtilsLite::ProgressCallback(&progress, 10, 5, 0, 0), 0);
  receiver.answer = false;
  EXPECT_EQ(TZBKCloudUtilsLite::ProgressCallback(&progress, 10, 5, 0, 0), 1);
  receiver.answer = true;
  TZBKSetCancelled(&cancel);
  const int callsBefore = receiver.calls;
  // Once cancelled, the callback returns 1 before consulting the receiver, so the call count does
  // not move.
  EXPECT_EQ(TZBKCloudUtilsLite::ProgressCallback(&progress, 10, 5, 0, 0), 1);
  EXPECT_EQ(receiver.calls, callsBefore);
}

// Each call reports size times count as accepted, so 1×3 and 3×1 both append three bytes. In curl,
// any other count fails the transfer, which is how cancellation and a null sink, both returning 0,
// stop it.
TEST(CloudUtils, WriteToMemoryAppendsUntilCancelled) {
  std::atomic<bool> cancel{false};
  TZBKCurlMemorySink sink;
  sink.m_cancelFlag = &cancel;
  char block[] = "abcdef";
  EXPECT_EQ(TZBKCloudUtilsLite::WriteToMemory(block, 1, 3, &sink), 3u);
  EXPECT_EQ(TZBKCloudUtilsLite::WriteToMemory(block + 3, 3, 1, &sink), 3u);
  EXPECT_EQ(sink.m_bytes, "abcdef");
  TZBKSetCancelled(&cancel);
  EXPECT_EQ(TZBKCloudUtilsLite::WriteToMemory(block, 1, 3, &sink), 0u);
  EXPECT_EQ(sink.m_bytes, "abcdef");
  EXPECT_EQ(TZBKCloudUtilsLite::WriteToMemory(block, 1, 3, nullptr), 0u);
}

TEST(CloudUtils, AppendToFileAppendsBlocksWithinTheLimit) {
  const tztest::ScratchFolder scratch("tznet");
  const std::string path = scratch.File("append");
  std::atomic<bool> cancel{false};
  // The third argument is the byte limit: two four-byte blocks fill it exactly.
  TZBKCurlFileSink sink(TZFile(TZString(path.c_str())), &cancel, 8);
  char block[] = "0123456789";
  EXPECT_EQ(TZBKCloudUtilsLite::AppendToFile(block, 1, 4, &sink), 4u);
  EXPECT_EQ(TZBKCloudUtilsLite::AppendToFile(block + 4, 2, 2, &sink), 4u);
  // One byte past the limit (a server that ignored the range) stops the transfer.
  EXPECT_EQ(TZBKCloudUtilsLite::AppendToFile(block, 1, 1, &sink), 0u);
  EXPECT_TRUE(sink.m_writeFailed);
  // Flushing writes the buffered eight bytes and succeeds even though the ninth was refused.
  EXPECT_TRUE(TZBKCloudUtilsLite::FlushFileSink(sink));
  EXPECT_EQ(sink.m_bytesWritten, 8u);
  EXPECT_EQ(ReadFile(path), "01234567");

  // Blocks reach the file a megabyte at a time, appended to what is there: a block that would
  // pass the megabyte sends what waits first.
  TZBKCurlFileSink unlimited(TZFile(TZString(path.c_str())), &cancel);
  const std::string big(TZBKCurlFileSink::kFlushBytes - 1, 'x');
  std::string bigBlock = big;
  EXPECT_EQ(TZBKCloudUtilsLite::AppendToFile(&bigBlock[0], 1, big.size(), &unlimited), big.size());
  // The block is one byte short of kFlushBytes, so it only waits in the buffer and the file still
  // holds the eight bytes from before.
  EXPECT_EQ(ReadFile(path).size(), 8u);
  // Two more bytes would pass kFlushBytes, so the waiting block is written first: m_bytesWritten
  // becomes big.size() and the two bytes now wait in turn.
  EXPECT_EQ(TZBKCloudUtilsLite::AppendToFile(block, 1, 2, &unlimited), 2u);
  EXPECT_EQ(unlimited.m_bytesWritten, big.size());
  EXPECT_EQ(ReadFile(path).size(), 8u + big.size());
  TZBKSetCancelled(&cancel);
  EXPECT_EQ(TZBKCloudUtilsLite::AppendToFile(block, 1, 2, &unlimited), 0u);
  // The cancelled append is refused, but flushing still writes the two bytes that were already
  // waiting, giving big.size() + 2. The result lands after the earlier eight bytes, so the file is
  // appended to, not truncated.
  EXPECT_TRUE(TZBKCloudUtilsLite::FlushFileSink(unlimited));
  EXPECT_EQ(unlimited.m_bytesWritten, big.size() + 2);
  EXPECT_TRUE(ReadFile(path) == "01234567" + big + "01");

  // The folder does not exist, yet the append reports two bytes accepted because they are only
  // buffered. The open fails at flush, which returns false and sets m_openFailed. A null cancel
  // flag is accepted.
  TZBKCurlFileSink missing(TZFile(TZString("/nonexistent-folder-tz/x.bin")), nullptr);
  EXPECT_EQ(TZBKCloudUtilsLite::AppendToFile(block, 1, 2, &missing), 2u);
  EXPECT_FALSE(TZBKCloudUtilsLite::FlushFileSink(missing));
  EXPECT_TRUE(missing.m_openFailed);
}

// Each read fills up to size times count bytes: the eleven-byte file comes back as 8, then 3, then
// 0, the last marking the end of the upload.
TEST(CloudUtils, ReadFromFileSendsTheRequestedBytes) {
  const tztest::ScratchFolder scratch("tznet");
  const std::string path = scratch.File("read");
  {
    std::ofstream f(path, std::ios::binary);
    f << "hello world";
  }
  std::atomic<bool> cancel{false};
  TZBKCurlFileSource source(TZFile(TZString(path.c_str())), 11, &cancel);
  char buffer[8];
  ASSERT_EQ(TZBKCloudUtilsLite::ReadFromFile(buffer, 1, sizeof buffer, &source), 8u);
  EXPECT_EQ(std::string(buffer, 8), "hello wo");
  ASSERT_EQ(TZBKCloudUtilsLite::ReadFromFile(buffer, 1, sizeof buffer, &source), 3u);
  EXPECT_EQ(std::string(buffer, 3), "rld");
  EXPECT_EQ(TZBKCloudUtilsLite::ReadFromFile(buffer, 1, sizeof buffer, &source), 0u);

  TZBKCurlFileSource tooLong(TZFile(TZString(path.c_str())), 20, &cancel);
  // The source claims 20 bytes but the file holds 11. After the first 8, the read finds the file
  // short of its declared length and returns CURL_READFUNC_ABORT instead of the 3 bytes left.
  EXPECT_EQ(TZBKCloudUtilsLite::ReadFromFile(buffer, 1, sizeof buffer, &tooLong), 8u);
  EXPECT_EQ(TZBKCloudUtilsLite::ReadFromFile(buffer, 1, sizeof buffer, &tooLong),
            static_cast<size_t>(CURL_READFUNC_ABORT));
  TZBKSetCancelled(&cancel);
  // With the flag already raised, the first read aborts.
  TZBKCurlFileSource cancelled(TZFile(TZString(path.c_str())), 11, &cancel);
  EXPECT_EQ(TZBKCloudUtilsLite::ReadFromFile(buffer, 1, sizeof buffer, &cancelled),
            static_cast<size_t>(CURL_READFUNC_ABORT));
  // Removing the file makes the next source fail to open at its first read, which aborts and sets
  // m_openFailed.
  std::remove(path.c_str());
  TZBKCurlFileSource missing(TZFile(TZString(path.c_str())), 11, nullptr);
  EXPECT_EQ(TZBKCloudUtilsLite::ReadFromFile(buffer, 1, sizeof buffer, &missing),
            static_cast<size_t>(CURL_READFUNC_ABORT));
  EXPECT_TRUE(missing.m_openFailed);
}

// The identification headers are added after any existing entries and in a fixed order. The last
// one reads linux64 on a 64-bit build or when SystemUtils::IsWow64 reports true, and linux32
// otherwise.
TEST(CloudUtils, IdentificationHeadersInOrder) {
  std::list<TZString> headers;
  headers.push_back(TZString("First:1"));
  TZBKCloudUtilsLite::AppendStandardHeaders(headers);
  std::vector<std::string> got;
  for (const auto& h : headers) got.push_back(Utf8(h));
  EXPECT_EQ(got, (std::vector<std::string>{"First:1", "MachineGuid:0", "ClientName:Morlix-Installer",
                                           "ClientVersion:1.0.0.1", "ClientPlatform:Linux",
                                           sizeof(void*) == 8 || SystemUtils::IsWow64()
                                               ? "ClientInstallerPlatform:linux64"
                                               : "ClientInstallerPlatform:linux32"}));
}

// The scheme follows m_useTLS, which defaults to TLS. Null curl handles make SetCommonOptions,
// SetTLSOptions and SetHeaders throw TZBKException. SetHeaders leaves the list null, so the caller
// has nothing to free.
TEST(CloudUtils, SchemeAndNullHandles) {
  TZBKCloudParams params;
  EXPECT_EQ(Utf8(TZBKCloudUtilsLite::GetURLScheme(params)), "https://");
  params.m_useTLS = false;
  EXPECT_EQ(Utf8(TZBKCloudUtilsLite::GetURLScheme(params)), "http://");
  EXPECT_THROW(TZBKCloudUtilsLite::SetCommonOptions(nullptr, params, TZString("http://x/")), TZBKException);
  EXPECT_THROW(TZBKCloudUtilsLite::SetTLSOptions(nullptr, params, TZString("http://x/")), TZBKException);
  curl_slist* list = nullptr;
  EXPECT_THROW(TZBKCloudUtilsLite::SetHeaders({TZString("A:b")}, list, nullptr), TZBKException);
  EXPECT_EQ(list, nullptr);
}

// 10485760 is 10 × 1024 × 1024, so each part is ten binary megabytes. The 60000 ms total timeout
// is one minute.
TEST(CloudUtils, DefaultParams) {
  TZBKCloudParams params;
  EXPECT_EQ(Utf8(params.m_host), kTZBKHandshakeHost);
  EXPECT_EQ(Utf8(params.m_port), "443");
  EXPECT_TRUE(params.m_pathPrefix.empty());
  EXPECT_EQ(params.m_connectTimeoutMs, 0u);
  EXPECT_EQ(params.m_timeoutMs, 60000u);
  EXPECT_TRUE(params.m_useTLS);
  EXPECT_EQ(params.m_numDownloadThreads, 16);
  EXPECT_EQ(params.m_partSizeBytes, 10485760u);
}

// The URL is the scheme, the host, a colon, the port, the prefix with a slash before it when it is
// not empty, and "/handshake". With the default empty prefix no extra slash appears.
TEST(HandshakeRequest, UrlAndHeaderLines) {
  TZBKCloudParams params;
  EXPECT_EQ(Utf8(TZBKHandshakeRequest::BuildURL(params)),
            std::string("https://") + kTZBKHandshakeHost + ":443/handshake");
  params.m_host = TZString("127.0.0.1");
  params.m_port = TZString("8443");
  params.m_pathPrefix = TZString("v2");
  params.m_useTLS = false;
  EXPECT_EQ(Utf8(TZBKHandshakeRequest::BuildURL(params)), "http://127.0.0.1:8443/v2/handshake");

  std::vector<std::string> got;
  for (const auto& h : TZBKHandshakeRequest::BuildHeaders()) got.push_back(Utf8(h));
  // Nine lines in all, with MachineGuid first; the handshake-specific lines are checked by their
  // positions 5 to 8.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], "MachineGuid:0");
  EXPECT_EQ(got[5], "deviceToken:");
  EXPECT_EQ(got[6], "numberofProjects:0");
  EXPECT_EQ(got[7], "OSVersion:" + Utf8(SystemUtils::GetOSVersionString()));
  EXPECT_EQ(got[8], "ClientCampaign:cnet");
}

TEST(HandshakeResponse, ReadsStringsAtAnyDepthLastVisitWins) {
  struct Row {
    const char* reply;
    const char* result;
    const char* url;
    const char* path;
    const char* build;
  } rows[] = {
      {R"({"result":"success","morlixdownloadUrl":"U","morlixinstallPath":"P",
             "morlixbuildNumber":"7","extra":[1,2]})",
       "success", "U", "P", "7"},
      // "data" sorts before "morlixdownloadUrl": the root's value is visited last and wins.
      {R"({"morlixdownloadUrl":"B","data":{"morlixdownloadUrl":"A"}})", "", "B", "", ""},
      // "zz" sorts after: the nested value wins.
      {R"({"morlixdownloadUrl":"B","zz":{"morlixdownloadUrl":"A"}})", "", "A", "", ""},
      {R"({"a":{"b":{"result":"deep"}}})", "deep", "", "", ""},
      {R"({"morlixbuildNumber":12,"result":true})", "", "", "", ""},
      {R"({"list":[{"result":"in array"}]})", "", "", "", ""},
      {R"(// comment
            {"result": /* inline */ "success"})",
       "success", "", "", ""},
      {R"({"result":"Success"})", "Success", "", "", ""},
      {R"("success")", "", "", "", ""},
      {R"({"result":"caf\u00e9"})", "caf\xC3\xA9", "", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    BKHandshakeResponse response{std::string(r.reply)};
    // Setting m_result beforehand shows that Read clears every field, even when the reply has no
    // usable result.
    response.m_result = TZString("stale");
    response.Read();
    EXPECT_EQ(Utf8(response.m_result), r.result);
    EXPECT_EQ(Utf8(response.m_downloadUrl), r.url);
    EXPECT_EQ(Utf8(response.m_installPath), r.path);
    EXPECT_EQ(Utf8(response.m_buildNumber), r.build);
  }
}

// hex is 64 characters, four groups of 16, in mixed case. The flag for presence is set whenever
// the member is seen in an object at any depth, whatever its type. The hash counts as malformed
// when it is present but not exactly 64 hex digits: 63 digits, 64 digits plus a space, or 63
// digits plus 'g' all fail, while mixed case passes.
TEST(HandshakeResponse, PackageHashMember) {
  const std::string hex = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  struct Row {
    std::string reply;
    std::string sha256;
    bool present;
    bool malformed;
  } rows[] = {
      {R"({"result":"success","morlixdownloadUrl":"U"})", "", false, false},
      {R"({"result":"success","morlixdownloadSha256":")" + hex + R"("})", hex, true, false},
      {R"({"data":{"morlixdownloadSha256":")" + hex + R"("}})", hex, true, false},
      {R"({"morlixdownloadSha256":""})", "", true, true},
      {R"({"morlixdownloadSha256":")" + hex.substr(1) + R"("})", hex.substr(1), true, true},
      {R"({"morlixdownloadSha256":")" + hex + R"( "})", hex + " ", true, true},
      {R"({"morlixdownloadSha256":")" + hex.substr(1) + R"(g"})", hex.substr(1) + "g", true, true},
      // Not a string: present, unusable, never read as "no hash".
      {R"({"morlixdownloadSha256":12})", "", true, true},
      {R"({"morlixdownloadSha256":null})", "", true, true},
      // The last visited wins, as for every member: a bad one after a good one spoils the reply.
      {R"({"a":{"morlixdownloadSha256":")" + hex + R"("},"morlixdownloadSha256":false})", "", true, true},
      {R"({"morlixdownloadSha256":false,"zz":{"morlixdownloadSha256":")" + hex + R"("}})", hex, true, false},
      // Inside an array: not read, as the other members.
      {R"({"list":[{"morlixdownloadSha256":"x"}]})", "", false, false},
  };
  // Each row builds a fresh response, so no fields carry over between rows.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reply);
    BKHandshakeResponse response(r.reply);
    response.Read();
    EXPECT_EQ(Utf8(response.m_downloadSha256), r.sha256);
    EXPECT_EQ(response.m_downloadSha256Present, r.present);
    EXPECT_EQ(response.HasMalformedSha256(), r.malformed);
  }
}

// Parsing happens in the constructor: empty or blank text, a truncated object, a missing value,
// and text that is not JSON all throw before Read can run.
TEST(HandshakeResponse, MalformedRepliesThrow) {
  for (const char* reply : {"", "   ", "{", "{\"result\":}", "<html>500</html>"}) {
    SCOPED_TRACE(reply);
    EXPECT_THROW(BKHandshakeResponse{std::string(reply)}, TZBKException);
  }
}

TEST(CloudUtils, ContentRangeValues) {
  struct Row {
    const char* value;
    bool ok;
    bool hasRange;
    uint64_t first, last;
    bool hasTotal;
    uint64_t total;
  } rows[] = {
      {"bytes 0-99/1000", true, true, 0, 99, true, 1000},
      {"bytes 0-0/1", true, true, 0, 0, true, 1},
      {"BYTES  5-9/10\r\n", true, true, 5, 9, true, 10},
      {"bytes 10485760-20971519/26214400", true, true, 10485760, 20971519, true, 26214400},
      {"bytes 4294967296-4294967300/4294967301", true, true, 4294967296, 4294967300, true, 4294967301},
      {"bytes 0-9/*", true, true, 0, 9, false, 0},
      {"bytes */1000", true, false, 0, 0, true, 1000},
      {"bytes */0", true, false, 0, 0, true, 0},
      {"bytes */*", false, false, 0, 0, false, 0},
      {"bytes 5-4/10", false, false, 0, 0, false, 0},
      {"bytes 0-10/10", false, false, 0, 0, false, 0},
      {"bytes 0-9/5", false, false, 0, 0, false, 0},
      {"bytes -5/10", false, false, 0, 0, false, 0},
      {"bytes 0-/10", false, false, 0, 0, false, 0},
      {"bytes 0-9", false, false, 0, 0, false, 0},
      {"bits 0-9/10", false, false, 0, 0, false, 0},
      {"bytes 0-9/10x", false, false, 0, 0, false, 0},
      {"bytes 0-18446744073709551616/18446744073709551617", false, false, 0, 0, false, 0},
      {"bytes +1-9/10", false, false, 0, 0, false, 0},
      {"", false, false, 0, 0, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    TZBKContentRange range;
    ASSERT_EQ(TZBKCloudUtilsLite::ParseContentRange(r.value, range), r.ok);
    // After a failed parse the fields are not checked, so nothing here depends on what they hold.
    if (!r.ok) continue;
    EXPECT_EQ(range.m_hasRange, r.hasRange);
    EXPECT_EQ(range.m_first, r.first);
    EXPECT_EQ(range.m_last, r.last);
    EXPECT_EQ(range.m_hasTotal, r.hasTotal);
    EXPECT_EQ(range.m_total, r.total);
  }
}

// Lines arrive one at a time, as curl's header callback delivers them. Each status line resets
// what was collected, so only the final response counts. Values are trimmed, names match without
// regard to case, and a line with no colon is ignored. m_complete waits for the blank line that
// ends the final block.
TEST(CloudUtils, HeaderLinesOfTheLastResponse) {
  TZBKResponseHeaders headers;
  for (const char* line :
       {"HTTP/1.1 302 Found\r\n", "Location: /file/x\r\n", "Content-Length: 6\r\n", "ETag: \"old\"\r\n",
        "Accept-Ranges: bytes\r\n", "\r\n", "HTTP/1.1 206 Partial Content\r\n",
        "content-range:  bytes 100-199/1000 \r\n", "CONTENT-LENGTH:100\r\n", "ETag: \"abc\"\r\n",
        "Retry-After: 7\r\n", "X-Other: 1\r\n", "no colon here\r\n"}) {
    TZBKCloudUtilsLite::ParseHeaderLine(line, std::strlen(line), headers);
  }
  EXPECT_EQ(headers.m_status, 206);
  EXPECT_FALSE(headers.m_complete);
  EXPECT_TRUE(headers.m_hasLength);
  EXPECT_EQ(headers.m_length, 100u);
  EXPECT_TRUE(headers.m_hasRange);
  EXPECT_EQ(headers.m_range.m_first, 100u);
  EXPECT_EQ(headers.m_range.m_last, 199u);
  EXPECT_EQ(headers.m_range.m_total, 1000u);
  EXPECT_EQ(headers.m_etag, "\"abc\"");
  EXPECT_EQ(headers.m_location, "");  // the redirect's, reset by the second status line
  EXPECT_EQ(headers.m_retryAfterSeconds, 7);
  EXPECT_FALSE(headers.m_acceptsRanges);  // the redirect's
  for (const char* value : {"accept-ranges: none\r\n", "Accept-Ranges:  Bytes \r\n"}) {
    TZBKCloudUtilsLite::ParseHeaderLine(value, std::strlen(value), headers);
    // Index 15 is 'n' in "accept-ranges: none" but the second space in "Accept-Ranges:  Bytes ",
    // so the check expects none to refuse ranges and a trimmed, case-insensitive bytes to allow
    // them.
    EXPECT_EQ(headers.m_acceptsRanges, value[15] != 'n') << value;
  }
  // The blank line that ends the headers sets m_complete.
  TZBKCloudUtilsLite::ParseHeaderLine("\r\n", 2, headers);
  EXPECT_TRUE(headers.m_complete);

  // A second Content-Range, or one that does not parse, leaves none.
  TZBKResponseHeaders twice;
  for (const char* line :
       {"HTTP/1.1 206 x\r\n", "Content-Range: bytes 0-9/10\r\n", "Content-Range: bytes 0-9/10\r\n"})
    TZBKCloudUtilsLite::ParseHeaderLine(line, std::strlen(line), twice);
  // Even two identical Content-Range lines count as bad: the range is dropped and m_badRange is
  // set.
  EXPECT_FALSE(twice.m_hasRange);
  EXPECT_TRUE(twice.m_badRange);
  // Lengths that disagree, or past 64 bits, leave none.
  TZBKResponseHeaders lengths;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "Content-Length: 11\r\n"})
    TZBKCloudUtilsLite::ParseHeaderLine(line, std::strlen(line), lengths);
  // Two lengths that disagree leave no length at all rather than choosing one of them.
  EXPECT_FALSE(lengths.m_hasLength);
  TZBKResponseHeaders huge;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "Content-Length: 18446744073709551616\r\n"})
    TZBKCloudUtilsLite::ParseHeaderLine(line, std::strlen(line), huge);
  // 2^64 does not fit in 64 bits, so the length is dropped instead of wrapping.
  EXPECT_FALSE(huge.m_hasLength);
  TZBKCloudUtilsLite::ParseHeaderLine(nullptr, 5, huge);  // harmless
}

TEST(CloudUtils, RetryAfterValues) {
  const int64_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  // Plain seconds pass through, with surrounding spaces allowed. An HTTP date is turned into
  // seconds after now: thirty seconds later gives 30, and a past date gives 0. Text that is not a
  // number or date, an empty value, and a negative number give -1.
  EXPECT_EQ(TZBKCloudUtilsLite::ParseRetryAfter("120", now), 120);
  EXPECT_EQ(TZBKCloudUtilsLite::ParseRetryAfter(" 0 ", now), 0);
  EXPECT_EQ(TZBKCloudUtilsLite::ParseRetryAfter("Wed, 21 Oct 2015 07:28:30 GMT", now), 30);
  EXPECT_EQ(TZBKCloudUtilsLite::ParseRetryAfter("Wed, 21 Oct 2015 07:00:00 GMT", now), 0);
  EXPECT_EQ(TZBKCloudUtilsLite::ParseRetryAfter("soon", now), -1);
  EXPECT_EQ(TZBKCloudUtilsLite::ParseRetryAfter("", now), -1);
  EXPECT_EQ(TZBKCloudUtilsLite::ParseRetryAfter("-5", now), -1);
}

TEST(CloudUtils, DownloadFileIsExclusiveAndOnlyItsOwnGoes) {
  const tztest::ScratchFolder scratch("tznet");
  const std::string folder = scratch.Path();
  const std::string target = folder + "/pkg";
  {
    std::ofstream old(target);
    old << "old";
  }
  TZBKDownloadFile::Error error = TZBKDownloadFile::kErrorNone;
  // Two at once beside one target get different names; neither touches the target.
  auto first = TZBKDownloadFile::CreateBeside(TZFile(TZString(target.c_str())), 8, error);
  auto second = TZBKDownloadFile::CreateBeside(TZFile(TZString(target.c_str())), 8, error);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->GetPath(), second->GetPath());
  // rfind with position 0 returning 0 is the starts-with test.
  EXPECT_EQ(first->GetPath().rfind(target + ".tzdl-", 0), 0u);
  EXPECT_EQ(ReadFile(target), "old");
  // Writes at offsets may come in any order; the later write at offset 0 fills the front.
  EXPECT_TRUE(first->WriteAt(4, "5678", 4));
  EXPECT_TRUE(first->WriteAt(0, "1234", 4));
  EXPECT_TRUE(first->Commit());
  EXPECT_EQ(ReadFile(target), "12345678");
  // A file put in the place of the second's working file is not the second's to remove.
  const std::string secondPath = second->GetPath();
  std::filesystem::remove(secondPath);
  {
    std::ofstream other(secondPath);
    other << "not yours";
  }
  // Destroying the object without Commit would remove its working file, but the file now at that
  // path was put there afresh and must survive.
  second.reset();
  EXPECT_EQ(ReadFile(secondPath), "not yours");
  std::filesystem::remove(secondPath);
  // Without a commit the working file goes and the target stays.
  auto third = TZBKDownloadFile::CreateBeside(TZFile(TZString(target.c_str())), 4, error);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->WriteAt(0, "abcd", 4));
  third.reset();
  EXPECT_EQ(ReadFile(target), "12345678");
  // Only the target remains in the folder once third's working file is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            1);
  // A size beyond the free space is refused at once; a missing folder cannot hold one.
  EXPECT_FALSE(TZBKDownloadFile::CreateBeside(TZFile(TZString(target.c_str())), uint64_t{1} << 62, error));
  EXPECT_EQ(error, TZBKDownloadFile::kErrorNoSpace);
  EXPECT_FALSE(TZBKDownloadFile::CreateBeside(TZFile(TZString((folder + "/no/such/pkg").c_str())), 4, error));
  EXPECT_EQ(error, TZBKDownloadFile::kErrorCreate);
}

// Regions written by writers at once, in pieces of every size, land at their offsets: pieces are
// gathered across block ends, a region's tail is written by Finish, the bytes of a try dropped
// without Finish are replaced by the next try (whose buffer is the dropped one's), and a block of
// zeros reads back as zeros, in a durable and in a scratch file.
TEST(CloudUtils, RegionWritersLandEachRegionAtItsOffset) {
  const size_t block = TZBKRegionWriter::kBlockBytes;
  std::string source(3 * block + 12345, '\0');
  // Each filler byte lies in 1 to 255 and is never zero, so zeros appear only where std::fill puts
  // them.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>((i * 131 + (i >> 16)) % 255 + 1);
  // The entries mark three regions: block + 7 bytes, then 2 × block + 93, then 12245. The last
  // entry is the end of the data.
  const size_t starts[] = {0, block + 7, 3 * block + 100, source.size()};
  // The second region's first block is all zeros.
  std::fill(source.begin() + static_cast<std::ptrdiff_t>(starts[1]),
            source.begin() + static_cast<std::ptrdiff_t>(starts[1] + block), '\0');
  // The piece sizes run from a single byte to one past a whole block, so writes cross block ends.
  const size_t pieces[] = {1, 4095, 65536, block + 3};
  // Each pass uses its own scratch folder, first with the durable flag set and then with it
  // cleared.
  for (const bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "durable" : "scratch");
    const tztest::ScratchFolder scratch("tznet");
    const std::string folder = scratch.Path();
    const std::string target = folder + "/pkg";
    TZBKDownloadFile::Error error = TZBKDownloadFile::kErrorNone;
    auto file =
        TZBKDownloadFile::CreateBeside(TZFile(TZString(target.c_str())), source.size(), error, durable);
    ASSERT_TRUE(file);
    {
      // If any of these 'x' bytes survived, the final comparison would find them.
      TZBKRegionWriter dropped(*file, starts[0]);
      const std::string garbage(block + block / 2, 'x');
      ASSERT_TRUE(dropped.Write(garbage.data(), garbage.size()));
    }
    std::vector<std::unique_ptr<TZBKRegionWriter>> writers;
    size_t done[3] = {0, 0, 0};
    for (size_t r = 0; r < 3; ++r) writers.emplace_back(new TZBKRegionWriter(*file, starts[r]));
    // Round robin, a different piece size each turn, until every region is whole.
    for (size_t turn = 0; done[0] + done[1] + done[2] < source.size(); ++turn) {
      const size_t r = turn % 3;
      const size_t length = starts[r + 1] - starts[r];
      const size_t take = std::min(pieces[turn % 4], length - done[r]);
      ASSERT_TRUE(writers[r]->Write(source.data() + starts[r] + done[r], take));
      done[r] += take;
    }
    // Finish writes each region's buffered tail. All of them run before Commit, which then puts
    // the working file in the target's place.
    for (auto& writer : writers) EXPECT_TRUE(writer->Finish());
    writers.clear();
    ASSERT_TRUE(file->Commit());
    file.reset();
    const std::string got = ReadFile(target);
    ASSERT_EQ(got.size(), source.size());
    // The offset of the first differing byte equals the size only when every byte matches; on
    // failure it tells where the first difference lies.
    EXPECT_EQ(std::mismatch(got.begin(), got.end(), source.begin()).first - got.begin(),
              static_cast<std::ptrdiff_t>(source.size()));
  }
}
