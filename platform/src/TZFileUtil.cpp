/*
 * Finds the program's executable, local application-data, preference and temporary folders, and
 * keeps one per-session temporary folder plus a crash-dump path in a single shared state guarded
 * by one mutex. The session folder is asked for at most once, on the first call of
 * GetSessionTempFolder, and the unique data files and folders are made inside it, so their
 * creation also creates it. DeleteSessionTempFolder removes it only when an earlier call looked at
 * it. Failures come back as empty paths, empty files or false rather than as exceptions.
 */
#include "platform/TZFileUtil.h"

#include <tarsel/orn/CoreFileUtils.h>
#include <tarsel/orn/CorePathUtils.h>

#include <mutex>

#include "XTZFileUtil.h"
#include "platform/TZAssert.h"

using tarsel::orn::AFile;
using tarsel::orn::APath;
using tarsel::orn::AString;
using tarsel::orn::CoreFileUtils;
using tarsel::orn::CorePathUtils;

namespace {

// Process-wide state. Never destroyed: the logger and the crash handler may ask for the session
// folder while static objects are being torn down.
struct FileUtilState {
  std::mutex mutex;
  bool sessionLookedAt = false;
  TZPath sessionPath;
  TZString dumpPath;
};

// The function-local static is initialised once, on the first call, even when several threads get
// here together.
FileUtilState& State() {
  static FileUtilState* state = new FileUtilState();
  return *state;
}

}  // namespace

TZPath TZFileUtil::GetApplicationPath() {
  const std::string text = XTZFileUtil::ExecutablePath();
  if (text.empty()) {
    // Reports an assert with an empty message and gives back an empty path, so callers must test
    // IsEmpty.
    TZReportAssert("", __FILE__, __LINE__);
    return TZPath();
  }
  TZPath path{TZString(text.c_str())};
  path.ResolveAliases();
  return path;
}

TZString TZFileUtil::GetLocalAppDataFolder() { return TZString(XTZFileUtil::LocalAppDataFolder().c_str()); }

TZFile TZFileUtil::GetUserPreferenceFolder(const TZString& inName) {
  const TZString localData = GetLocalAppDataFolder();
  // No application-data folder: an empty file is returned and nothing is created.
  if (localData.empty()) return TZFile();
  TZFile folder(localData);
  folder.AppendName(AString(u"Tarsel"));
  // An empty name still reports the assert and then returns the shared "Tarsel" folder itself,
  // made if missing.
  if (inName.empty()) {
    TZReportAssert("Dont use TZFileUtil::GetUserPreferenceFolder()", __FILE__, __LINE__);
  } else {
    folder.AppendName(inName.ToAString());
  }
  if (!folder.Exists()) folder.MakeDirectory(true);
  return folder;
}

bool TZFileUtil::CreateFolder(const TZString& inPath) { return TZFile(inPath).MakeDirectory(true); }

TZFile TZFileUtil::GetTempFolder() { return TZFile(CorePathUtils::GetTempDir()); }

TZPath TZFileUtil::GetSessionTempFolder() {
  FileUtilState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The flag is set before the attempt, so a failed creation is not retried: every later call
  // returns the same empty path.
  if (!state.sessionLookedAt) {
    state.sessionLookedAt = true;
    AFile folder;
    if (state.sessionPath.IsEmpty() &&
        CoreFileUtils::CreateUniqueTempDir(AString(u"TZ"), AString(u"Session"), folder)) {
      state.sessionPath = TZPath(folder.GetPath());
    }
  }
  return state.sessionPath;
}

TZFile TZFileUtil::CreateUniqueDataFile(const TZString& inSuffix) {
  // The first data file of a run is what creates the session folder; without one, the result is an
  // empty file.
  const TZPath session = GetSessionTempFolder();
  AFile file;
  if (session.IsEmpty() ||
      !CoreFileUtils::CreateUniqueFile(session, AString(u"data-"), inSuffix.ToAString(), file)) {
    return TZFile();
  }
  return TZFile(file);
}

TZFile TZFileUtil::CreateUniqueSessionFolder(const TZString& inPrefix, const TZString& inSuffix) {
  const TZPath session = GetSessionTempFolder();
  AFile folder;
  if (session.IsEmpty() ||
      !CoreFileUtils::CreateUniqueDir(session, inPrefix.ToAString(), inSuffix.ToAString(), folder)) {
    return TZFile();
  }
  return TZFile(folder);
}

bool TZFileUtil::DeleteSessionTempFolder() {
  TZPath session;
  {
    // A run that never needed the folder has none to delete: do not make one for that.
    FileUtilState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.sessionLookedAt) return false;
    session = state.sessionPath;
  }
  // The folder was looked at but could not be made: nothing to delete.
  if (session.IsEmpty()) return false;
  return CoreFileUtils::DeleteDirectory(AFile(session), true);
}

bool TZFileUtil::CopyFileReplacing(const TZFile& inSource, const TZFile& inTarget) {
  // Without a source there is nothing to replace the target with: keep it.
  if (!inSource.Exists()) return false;
  if (CoreFileUtils::CopyFileW(inSource, inTarget, false)) return true;
  // After a failed copy the target is made writable, deleted, its parent folder created, and the
  // copy tried once more; that second result is returned.
  TZFile target(inTarget);
  if (target.Exists()) {
    target.SetAttribute(AFile::kIsReadOnly, false);
    target.Delete();
  }
  TZFile(target.GetPath().Parent()).MakeDirectory(true);
  return CoreFileUtils::CopyFileW(inSource, inTarget, false);
}

TZString TZFileUtil::GetFileName(const AFile& inFile) { return TZString(inFile.GetNameStr()); }

TZString TZFileUtil::GetBaseName(const TZString& inPath) {
  const TZPath path(inPath);
  // An empty path has no last component to take the base of.
  if (path.IsEmpty()) return TZString();
  return TZString(path.GetComponent(APath::kLastComponentIndex).GetBase());
}

TZString TZFileUtil::GetDumpFileName() {
  FileUtilState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Before any SetDumpPath the stored path is empty, and so is the name built from it.
  return GetFileName(TZFile(state.dumpPath));
}

void TZFileUtil::SetDumpPath(const TZString& inPath) {
  FileUtilState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.dumpPath = inPath;
}
