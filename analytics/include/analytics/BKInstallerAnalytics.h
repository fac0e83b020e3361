// Analytics identity and ping format: who the user is, which run this is, and the exact URL of one
// event's ping to the usage-analytics service (Telvo).
//
//   Telvo folder   <local app data>/Tarsel/Access Tarsel Resource 11.0   (+ " x86" for a 32-bit
//                  process on a 64-bit kernel); local app data is $XDG_DATA_HOME, else
//                  $HOME/.local/share
//   user id file   <Telvo folder>/userid.txt: the id as 8-bit text, nothing else
//   user id        "User" + yyyymmddhhmmss (local time) + "rn" + two digits 00..99, 22 characters
//   session text   yyyymmddhhmmss + "rn" (16 characters), made once per process
//   ping URL       http://<host>[:<port>]/telvo/ping?uid=U&app=MorlixInstallerTelvo&name=N
//                  &value=V&group=<session>_<sequence>_<seconds since 1970 UTC>&version=1.0.0.1
//
// The query keys always come in that order and the values are inserted as they are: nothing is
// escaped. Only for the transfer, MakeTelvoUrlSendable encodes the few characters that libcurl
// would refuse or cut the URL at, so that the service still receives the same text.
//
// The analytics host and port come from the environment for tests and demonstrations:
//   TZ_TELVO_HOST   host name or address (default "telvo.tarsel.example")
//   TZ_TELVO_PORT   port number (default: none, i.e. 80)
//
// Every function may be called from any thread. Nothing here throws on its own account; failures
// are assertion lines (TZReportAssert) and empty results.
#pragma once

#include "platform/TZString.h"

// The event catalogue: every event name the program sends. The comment names the value.
inline constexpr char16_t kTelvoEventTest[] = u"Test";                              // first argument
inline constexpr char16_t kTelvoEventLaunch[] = u"Launch";                          // OS description
inline constexpr char16_t kTelvoEventLastError[] = u"LastError";                    // error code
inline constexpr char16_t kTelvoEventInstallBegin[] = u"InstallBegin";              // empty
inline constexpr char16_t kTelvoEventHandshakeBegin[] = u"HandshakeBegin";          // empty
inline constexpr char16_t kTelvoEventHandshakeDone[] = u"HandshakeDone";            // attempt count
inline constexpr char16_t kTelvoEventDownloadBegin[] = u"DownloadBegin";            // empty
inline constexpr char16_t kTelvoEventDownloadProgress[] = u"DownloadProgress";      // 0, 5, ..., 95
inline constexpr char16_t kTelvoEventDownloadDone[] = u"DownloadDone";              // attempt count
inline constexpr char16_t kTelvoEventExtractBegin[] = u"ExtractBegin";              // empty
inline constexpr char16_t kTelvoEventExtractDone[] = u"ExtractDone";                // empty
inline constexpr char16_t kTelvoEventSetupBegin[] = u"SetupBegin";                  // empty
inline constexpr char16_t kTelvoEventSetupDone[] = u"SetupDone";                    // empty
inline constexpr char16_t kTelvoEventAppLaunchBegin[] = u"AppLaunchBegin";          // empty
inline constexpr char16_t kTelvoEventAppLaunchDone[] = u"AppLaunchDone";            // empty
inline constexpr char16_t kTelvoEventInstallSuccess[] = u"InstallSuccess";          // empty
inline constexpr char16_t kTelvoEventInstallError[] = u"InstallError";              // state value
inline constexpr char16_t kTelvoEventInstallExit[] = u"InstallExit";                // state value
inline constexpr char16_t kTelvoEventEULAClicked[] = u"EULAClicked";                // state value
inline constexpr char16_t kTelvoEventInstallCancelClick[] = u"InstallCancelClick";  // state value
inline constexpr char16_t kTelvoEventAppCloseClick[] = u"AppCloseClick";            // state value
inline constexpr char16_t kTelvoEventAppMinimizeClick[] = u"AppMinimizeClick";      // state value
inline constexpr char16_t kTelvoEventAppMaximizeClick[] = u"AppMaximizeClick";      // state value
inline constexpr char16_t kTelvoEventAppCloseMBYes[] = u"AppCloseMBYes";            // state value
inline constexpr char16_t kTelvoEventAppCloseMBNo[] = u"AppCloseMBNo";              // state value
inline constexpr char16_t kTelvoEventExitSurveyResult[] = u"ExitSurveyResult";      // answer 0..9

// Constants of every ping.
inline constexpr char kTelvoAppName[] = "MorlixInstallerTelvo";
inline constexpr char kTelvoVersion[] = "1.0.0.1";
inline constexpr char kTelvoPingPath[] = "/telvo/ping";
inline constexpr char kTelvoDefaultHost[] = "telvo.tarsel.example";
// The length of a user id ("Useryyyymmddhhmmssrnnn") and of the session text.
inline constexpr size_t kTelvoUserIdLength = 22;
inline constexpr size_t kTelvoSessionTextLength = 16;

// The Telvo folder, created with its parents when missing. Empty, after the assertion "Telvo Dir
// could not be created" (line 68), when it cannot be created or there is no local app data.
TZString GetTelvoFolder();

// The user id. A stored id is the first 22 bytes of "userid.txt"; it is kept when they are 22
// ASCII letters and digits (the only characters an id is made of). Otherwise (no file, a shorter
// file, damaged bytes) a new id is made and written over the start of the file, keeping any bytes
// after the 22nd. Empty when the folder is missing ("Telvo Directory not present", line 138) or
// the id cannot be written (an assertion without text, line 183). An unreadable file is reported
// as "stream creation failed" (line 84) and then treated as missing.
TZString GetTelvoUserId();

// The session text of this process: made at the first call, the same for the rest of the run.
TZString GetTelvoSessionText();

// "http://<host>[:<port>]" of the analytics service, from TZ_TELVO_HOST / TZ_TELVO_PORT or the
// built-in default. A port that is not a number from 1 to 65535 is ignored.
TZString GetTelvoServiceAddress();

// The ping URL of one event (see above), or empty when there is no user id or inName is empty.
TZString BuildTelvoPingUrl(const TZString& inName, const TZString& inValue, const int& inSequence);

// inUrl with every character libcurl refuses in a URL or cuts it at percent-encoded: the
// controls 0x00-0x1F and 0x7F, the space, and "#" (which would end the query). Everything else,
// "&", "%" and non-ASCII text (as UTF-8) included, is left as it is.
//   "...&value=Win 7#2" -> "...&value=Win%207%232"
TZString MakeTelvoUrlSendable(const TZString& inUrl);
