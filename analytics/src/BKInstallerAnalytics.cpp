/*
 * Derives the analytics identity and builds ping URLs from it. GetTelvoUserId finds the folder
 * through GetTelvoFolder, then reuses the 22-character id in userid.txt or makes and stores a new
 * one. BuildTelvoPingUrl joins that id with the process's session text, the caller's sequence
 * number and the current UTC seconds. LocalTimeStamp supplies the yyyymmddhhmmssrn text for both
 * the id and the session. MakeTelvoUrlSendable is a separate last step on a finished URL and
 * changes only the characters it encodes.
 */
#include "analytics/BKInstallerAnalytics.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "XTelvoClock.h"
#include "platform/FileXferBytes.h"
#include "platform/ITZStream.h"
#include "platform/SystemUtils.h"
#include "platform/TZAssert.h"
#include "platform/TZFile.h"
#include "platform/TZFileUtil.h"
#include "platform/TZMutex.h"
#include "platform/TZStreamUtil.h"

namespace {

// The source path the assertion lines name, in the form the installer's build gives it.
const char kSourcePath[] = "..\\..\\..\\source\\application\\installer\\BKInstallerAnalytics";

// "yyyymmddhhmmssrn" of the local time now; an all-zero date if the system cannot tell it.
std::string LocalTimeStamp() {
  std::tm fields{};
  // A failed conversion zeroes the fields, which gives year 1900, month 01 and day 00, so the text
  // still has 16 characters and passes the session length check.
  if (!XTelvoLocalTime(std::time(nullptr), fields)) fields = std::tm{};
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02drn", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

// Only exactly 22 ASCII letters and digits pass; a short read or any other byte, a newline
// included, makes the caller generate a new id.
bool IsStoredIdSound(const char* inBytes, size_t inCount) {
  if (inCount != kTelvoUserIdLength) return false;
  for (size_t i = 0; i < inCount; ++i) {
    const char c = inBytes[i];
    const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric) return false;
  }
  return true;
}

// The first 22 bytes of the id file when they are a sound id; otherwise empty.
std::string ReadStoredId(const TZFile& inFile) {
  if (!inFile.Exists()) return std::string();
  std::unique_ptr<ITZStream> stream = TZStreamUtil::NewReadStream(inFile);
  if (!stream || stream->GetState() == ITZXferBytes::kStateError) {
    TZReportAssert("stream creation failed", kSourcePath, 84);
    return std::string();
  }
  char bytes[kTelvoUserIdLength];
  // At most 22 bytes are read, so anything after the id in the file is ignored.
  const size_t count = stream->XferBytes(bytes, sizeof bytes);
  stream.reset();
  return IsStoredIdSound(bytes, count) ? std::string(bytes, count) : std::string();
}

// Writes inId over the start of the id file (made if missing, never truncated).
bool WriteStoredId(const TZFile& inFile, const std::string& inId) {
  // The file is opened for writing without truncation, so bytes after the 22nd stay; success needs
  // every byte written and a successful flush.
  std::unique_ptr<ITZStream> stream = TZStreamUtil::NewWriteStream(inFile, FileXferBytes::kOpenWrite);
  if (!stream) return false;
  std::string bytes = inId;
  const size_t written = stream->XferBytes(&bytes[0], bytes.size());
  return written == bytes.size() && stream->Flush();
}

struct SessionState {
  TZMutex m_mutex;
  TZString m_text;
};

SessionState& Session() {
  // Allocated once and never deleted, so the mutex and text stay valid for calls made while the
  // process ends.
  static SessionState* const state = new SessionState();
  return *state;
}

}  // namespace

TZString GetTelvoFolder() {
  const TZString localData = TZFileUtil::GetLocalAppDataFolder();
  if (!localData.empty()) {
    TZFile folder(localData);
    folder.AppendName(tarsel::orn::AString(u"Tarsel"));
    TZString name(u"Access Tarsel Resource ");
    name.AppendInt(11) += ".";
    name.AppendInt(0);
    if (SystemUtils::IsWow64()) name += " x86";
    folder.AppendName(name.ToAString());
    // Missing parents are created too; the second check decides, so a failed creation or a
    // non-directory at that path falls through to the assertion.
    if (!folder.GetAttribute(tarsel::orn::AFile::kIsDirectory)) folder.MakeDirectory(true);
    if (folder.GetAttribute(tarsel::orn::AFile::kIsDirectory)) return folder.ToString();
  }
  TZReportAssert("Telvo Dir could not be created", kSourcePath, 68);
  return TZString();
}

TZString GetTelvoUserId() {
  const TZString folderText = GetTelvoFolder();
  TZFile folder(folderText);
  if (folderText.empty() || !folder.Exists()) {
    TZReportAssert("Telvo Directory not present", kSourcePath, 138);
    return TZString();
  }
  TZFile idFile(folder);
  idFile.AppendName(tarsel::orn::AString(u"userid.txt"));

  const std::string stored = ReadStoredId(idFile);
  // An empty result from ReadStoredId covers a missing, unreadable or damaged file alike; each
  // case leads to a new id.
  if (stored.size() == kTelvoUserIdLength) return TZString(stored.c_str());

  const std::time_t now = std::time(nullptr);
  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(now));
  char digits[8];
  // random() % 100 gives 0..99 and %02u pads it, e.g. 7 becomes "07", so the id has 4 + 16 + 2 =
  // 22 characters.
  std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(random() % 100));
  const std::string id = "User" + LocalTimeStamp() + digits;
  if (!WriteStoredId(idFile, id)) {
    TZReportAssert(nullptr, kSourcePath, 183);
    return TZString();
  }
  return TZString(id.c_str());
}

TZString GetTelvoSessionText() {
  SessionState& session = Session();
  TZLock lock(session.m_mutex);
  // Filled on the first call under the lock, so concurrent first callers share one text; later
  // calls return the stored copy.
  if (session.m_text.size() != kTelvoSessionTextLength) session.m_text = TZString(LocalTimeStamp().c_str());
  return session.m_text;
}

TZString GetTelvoServiceAddress() {
  std::string address = "http://";
  const char* host = std::getenv("TZ_TELVO_HOST");
  address += host && *host ? host : kTelvoDefaultHost;
  if (const char* port = std::getenv("TZ_TELVO_PORT")) {
    char* end = nullptr;
    const long number = std::strtol(port, &end, 10);
    // The port must be the whole string and within 1..65535: "8080" adds ":8080", while "80x" (end
    // stops at 'x') or "0" adds nothing.
    if (*port && end && *end == '\0' && number >= 1 && number <= 65535)
      address += ":" + std::to_string(number);
  }
  return TZString(address.c_str());
}

TZString BuildTelvoPingUrl(const TZString& inName, const TZString& inValue, const int& inSequence) {
  const TZString uid = GetTelvoUserId();
  // The id file is read, or written, anew for every ping; no id or an empty name gives no URL.
  if (uid.empty() || inName.empty()) return TZString();
  TZString group = GetTelvoSessionText();
  group += "_";
  // Sequence 3 at 1000 seconds since 1970 gives "<session>_3_1000".
  group.AppendInt(inSequence) += "_";
  group.AppendUInt64(static_cast<uint64_t>(std::time(nullptr)));

  TZString url = GetTelvoServiceAddress();
  url += kTelvoPingPath;
  url += "?uid=";
  url += uid;
  url += "&app=";
  url += kTelvoAppName;
  url += "&name=";
  url += inName;
  url += "&value=";
  url += inValue;
  url += "&group=";
  url += group;
  url += "&version=";
  url += kTelvoVersion;
  return url;
}

TZString MakeTelvoUrlSendable(const TZString& inUrl) {
  static const char kHex[] = "0123456789ABCDEF";
  TZString sendable;
  sendable.reserve(inUrl.size());
  for (const char16_t unit : inUrl) {
    // Every encoded unit is below 0x80, so both hex digits index kHex: a space (0x20) becomes
    // "%20" and '#' (0x23) "%23".
    if (unit <= 0x20 || unit == 0x7F || unit == u'#') {
      sendable += u'%';
      sendable += static_cast<char16_t>(kHex[unit >> 4]);
      sendable += static_cast<char16_t>(kHex[unit & 0xF]);
    } else {
      sendable += unit;
    }
  }
  return sendable;
}
