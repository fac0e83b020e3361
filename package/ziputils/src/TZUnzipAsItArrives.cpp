#include "ziputils/TZUnzipAsItArrives.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "XTZUnzipCore.h"
#include "pkg/PkgException.h"
#include "pkg/zip/ZipLayout.h"
#include "platform/TZPath.h"
#include "platform/TZWorkerThread.h"
#include "ziputils/TZInternalZipUtils.h"

using namespace tzunzip;

namespace {

// Room on both sides of an entry's bytes that must be on disk too: the package library reads
// through a 64 KiB buffer, aligned, and the inflater asks for input ahead of what it needs.
constexpr uint64_t kReadMargin = 256 * 1024;

// The end of the archive first waited for: the end records and a directory of thousands of
// entries.
constexpr uint64_t kFirstProbe = 1024 * 1024;

// A thread of the object running one function.
class TZFunctionThread : public TZWorkerThread {
 public:
  explicit TZFunctionThread(std::function<void()> inBody) : TZWorkerThread(2), m_body(std::move(inBody)) {}
  ~TZFunctionThread() override { Join(); }
  void Run() override { m_body(); }

 private:
  std::function<void()> m_body;
};

}  // namespace

class TZUnzipAsItArrives::Impl {
 public:
  Impl(const std::string& inArchivePath, uint64_t inArchiveSize, uint64_t inTailStart,
       const TZPath& inDestination, unsigned inMaxWorkers)
      : m_path(inArchivePath),
        m_size(inArchiveSize),
        m_tailStart(std::min(inTailStart, inArchiveSize)),
        m_destination(inDestination),
        m_maxWorkers(inMaxWorkers) {}

  ~Impl() {
    Stop();
    JoinAll();
  }

  void SetFailureHandler(std::function<void()> inHandler) { m_onFailure = std::move(inHandler); }

  void Start() {
    m_lead = std::make_unique<TZFunctionThread>([this] { Lead(); });
    m_lead->Start();
  }

  void OnRegion(uint64_t inOffset, uint64_t inBytes) {
    if (inBytes == 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto merged = AddRegion(inOffset, inOffset + inBytes);
    if (m_planned) MoveReady(merged.first, merged.second);
    m_changed.notify_all();
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_stop.store(true);
    m_changed.notify_all();
  }

  int Finish(const std::string& inFinalPath, std::string& outFailure) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_path = inFinalPath;
      m_complete = true;
      AddRegion(0, m_size);
      if (m_planned) MoveReady(0, m_size);
      m_writtenAtComplete = m_written;
      m_changed.notify_all();
    }
    JoinAll();
    std::lock_guard<std::mutex> lock(m_mutex);
    outFailure = m_failure;
    return m_failed ? 1 : 0;
  }

  bool Abandon(std::string& outFailure) {
    Stop();
    JoinAll();
    std::lock_guard<std::mutex> lock(m_mutex);
    outFailure = m_failure;
    return m_failed;
  }

  bool UnpackedAfterDownload() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_afterDownload;
  }
  uint64_t Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
  }
  uint64_t WrittenWhenComplete() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writtenAtComplete;
  }

 private:
  struct Pending {
    std::size_t plan;   // position in m_plan
    std::size_t order;  // position among the file entries
    uint64_t start;     // the entry's bytes, local header to the next entry
    uint64_t end;
  };

  void JoinAll() {
    // The workers are started by the lead thread only: once it has ended, they are there to join.
    if (m_lead) m_lead->Join();
    for (auto& thread : m_workers) thread->Join();
  }

  // Adds [inStart, inEnd) to the merged regions; returns the merged region holding it.
  std::pair<uint64_t, uint64_t> AddRegion(uint64_t inStart, uint64_t inEnd) {
    auto it = m_regions.upper_bound(inStart);
    if (it != m_regions.begin()) {
      auto before = std::prev(it);
      if (before->second >= inStart) {
        inStart = before->first;
        inEnd = std::max(inEnd, before->second);
        it = m_regions.erase(before);
      }
    }
    while (it != m_regions.end() && it->first <= inEnd) {
      inEnd = std::max(inEnd, it->second);
      it = m_regions.erase(it);
    }
    m_regions.emplace(inStart, inEnd);
    return {inStart, inEnd};
  }

  // Whether [inStart, inEnd) lies on disk, with the read margin around it.
  bool Covered(uint64_t inStart, uint64_t inEnd) const {
    const uint64_t from = inStart > kReadMargin ? inStart - kReadMargin : 0;
    const uint64_t to =
        std::min(m_size, inEnd > m_size - std::min(m_size, kReadMargin) ? m_size : inEnd + kReadMargin);
    if (from >= to) return true;
    auto it = m_regions.upper_bound(from);
    if (it == m_regions.begin()) return false;
    --it;
    return it->first <= from && it->second >= to;
  }

  // Moves the pending file entries that start in [inStart, inEnd) and are now on disk to the
  // ready queue. Those left there are few: the ones at the region's edges.
  void MoveReady(uint64_t inStart, uint64_t inEnd) {
    auto it = m_pending.lower_bound(inStart > kReadMargin ? inStart - kReadMargin : 0);
    while (it != m_pending.end() && it->first < inEnd) {
      if (Covered(it->second.start, it->second.end)) {
        m_ready.push_back(it->second);
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Waits until inDone holds or the unpacking is stopped; false when stopped.
  template <class Done>
  bool WaitFor(std::unique_lock<std::mutex>& ioLock, Done inDone) {
    m_changed.wait(ioLock, [&] { return m_stopped || inDone(); });
    return !m_stopped;
  }

  void Fail(std::size_t inAt, const std::string& inFailure) {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_failed || inAt < m_failedAt) {
        first = !m_failed;
        m_failed = true;
        m_failedAt = inAt;
        m_failure = inFailure;
      }
      m_stopped = true;
      m_stop.store(true);
      m_changed.notify_all();
    }
    if (first && m_onFailure) m_onFailure();
  }

  // The lead thread: reads the entry list when the end of the archive is there, makes the
  // folders, starts the other workers and works with them, then makes links and folder modes.
  void Lead() {
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    try {
      pkg::PackagePtr package;
      std::vector<pkg::zip::ZipEntrySpan> spans;
      if (!OpenWhenTailArrives(package, spans)) return;
      if (!package) {
        UnzipWhenComplete();
        return;
      }
      const std::vector<pkg::PkgEntryPtr> entries = EntryList(*package);
      m_entryCount = entries.size();
      uint64_t bytes = 0;
      std::size_t files = 0;
      std::vector<Pending> spansOfPlan;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const pkg::PkgEntryPtr& entry = entries[i];
        const std::string name = entry->GetName();
        if (name.empty()) continue;
        Pending where{m_plan.size(), files, 0, 0};
        if (!SpanOf(*entry, spans, where.start, where.end)) {
          if (entry->GetType() == pkg::kPkgEntryFile)
            throw TZUnzipError(name, "entry not in the central directory");
        }
        // A link entry's target is read with the plan: its bytes are waited for.
        if (entry->GetType() == pkg::kPkgEntryFile &&
            (pkg::zip::GetZipEntryUnixMode(*entry) & pkg::zip::kZipModeTypeMask) == pkg::zip::kZipModeLink) {
          NameComponents(name, entry);
          if (!WaitCovered(where.start, where.end)) return;
          CheckLocal(*package, *entry, where.end);
        }
        m_plan.push_back(PlanEntry(i, entry, name));
        if (m_plan.back().IsFile()) {
          bytes += entry->AsFile()->GetSize64();
          ++files;
          spansOfPlan.push_back(where);
        }
      }
      TZPath destination(m_destination);
      if (!destination.IsAbsolute() && !destination.MakeAbsolute()) {
        throw TZUnzipError("", "the destination folder's path is not valid");
      }
      m_target.folder = destination.ToString();
      m_target.text = TZPath(m_target.folder).ToString().ToUTF8();
      CheckLinks(m_plan, m_target);
      // The archive's first bytes, which opening it skipped, are checked before anything is
      // written, read past the package's buffer.
      std::string first;
      if (!FirstBytes(first)) return;
      if (!pkg::zip::IsZipPackageStart(first)) throw pkg::PackageException(pkg::kPkgErrNotPackage);
      // Every folder first, in archive order, as Unzip makes them.
      std::set<std::vector<std::string>> folders;
      for (const TZPlanItem& item : m_plan) {
        if (item.type != pkg::kPkgEntryFile && item.type != pkg::kPkgEntryDirectory) continue;
        const std::vector<std::string> folder =
            item.type == pkg::kPkgEntryFile ? ParentOf(item.components) : item.components;
        if (folders.count(folder) == 0) {
          if (m_stop.load()) return;
          ForEntry(item.name, [&] { ExtractDirectory(m_target, folder); });
          folders.insert(folder);
        }
      }
      const unsigned workers = FilesSharePath(m_plan) ? 1
                                                      : TZInternalZipUtils::WorkerCount(
                                                            m_maxWorkers, bytes, files, entries.size());
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files = files;
        // Two files on one path are written in archive order, one at a time: the queue keeps
        // that order only when every entry waits for those before it.
        m_inOrder = workers == 1 && FilesSharePath(m_plan);
        for (const Pending& item : spansOfPlan) m_pending.emplace(item.start, item);
        m_planned = true;
        MoveReady(0, m_size);
      }
      for (unsigned i = 1; i < workers; ++i) {
        m_workers.push_back(std::make_unique<TZFunctionThread>([this] { Worker(nullptr, nullptr); }));
        try {
          m_workers.back()->Start();
        } catch (const std::exception&) {
          // The system refused a thread: the ones running do the work.
          m_workers.pop_back();
          break;
        }
      }
      Worker(&entries, package.get());
      package->Close();
      for (auto& thread : m_workers) thread->Join();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failed || m_stopped) return;
      }
      for (const TZPlanItem& item : m_plan) {
        if (!item.linkTarget.empty()) ForEntry(item.name, [&] { MakeLink(m_target, item); });
      }
      std::vector<const TZPlanItem*> moded;
      for (const TZPlanItem& item : m_plan) {
        if (item.type == pkg::kPkgEntryDirectory && item.mode != 0 && !item.components.empty()) {
          moded.push_back(&item);
        }
      }
      std::stable_sort(moded.begin(), moded.end(), [](const TZPlanItem* inA, const TZPlanItem* inB) {
        return inA->components.size() > inB->components.size();
      });
      for (const TZPlanItem* item : moded) {
        ForEntry(item->name,
                 [&] { SetPermissions(TargetPath(m_target, item->components), item->mode, true); });
      }
    } catch (const TZUnzipStopped&) {
    } catch (const TZUnzipError& e) {
      Fail(kNoEntry, Describe(e));
    } catch (const std::exception& e) {
      Fail(kNoEntry, e.what());
    } catch (...) {
      Fail(kNoEntry, "unknown failure");
    }
  }

  // Waits for the end of the archive and opens it there, checking the central directory.
  // Leaves outPackage empty when the end does not read as a zip package before the download is
  // complete (the whole archive is then unpacked after it); false when stopped first.
  bool OpenWhenTailArrives(pkg::PackagePtr& outPackage, std::vector<pkg::zip::ZipEntrySpan>& outSpans) {
    // First only the file's last megabyte: a range arrives from its start, so the end of the
    // last part comes with that part's last bytes, and the rest of the tail may come much later.
    uint64_t from = std::max(m_tailStart, m_size - std::min(m_size, kFirstProbe));
    for (;;) {
      std::string path;
      bool complete = false;
      // What was on disk before the package is opened: its read buffer may take bytes that arrive
      // only while it reads, so the checks below judge the reads by this, not by what is there
      // by the time they are made.
      std::map<uint64_t, uint64_t> onDisk;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!WaitFor(lock, [&] { return m_complete || CoveredExactly(from, m_size); })) return false;
        path = m_path;
        complete = m_complete;
        onDisk = m_regions;
      }
      pkg::PackagePtr package;
      uint64_t directory = 0;
      try {
        package = OpenForReading(path, true);
        pkg::zip::ZipLayoutProblem problem;
        std::vector<pkg::zip::ZipEntrySpan> spans;
        if (!pkg::zip::CheckZipCentralLayout(*package, spans, directory, problem)) {
          throw TZUnzipError(problem.entry, problem.reason);
        }
        // The package's read buffer may have taken bytes just before the directory too.
        if (CoveredIn(onDisk, directory > kReadMargin ? directory - kReadMargin : 0, m_size)) {
          outPackage = package;
          outSpans = std::move(spans);
          return true;
        }
      } catch (const TZUnzipError&) {
        // Read from bytes that were all there: the archive itself is refused, now.
        if (directory != 0 && CoveredIn(onDisk, directory, m_size)) throw;
      } catch (const std::exception&) {
        // Not a zip package yet: part of its end may still be missing.
      }
      // An end that does not read as a zip package with every byte there: Unzip reads the whole
      // archive and says what is wrong with it.
      if (complete) return true;
      // The directory starts before the bytes waited for: wait for it too, or for the end.
      const uint64_t needed = directory > kReadMargin ? directory - kReadMargin : 0;
      if (directory != 0 && needed < from) {
        from = needed;
      } else if (directory == 0 && from > m_tailStart) {
        from = m_tailStart;  // the directory may start before the last megabyte
      } else {
        from = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!WaitFor(lock, [&] { return m_complete; })) return false;
      }
    }
  }

  // Unpacks the whole archive with Unzip once the download is complete.
  void UnzipWhenComplete() {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!WaitFor(lock, [&] { return m_complete; })) return;
      m_afterDownload = true;
      path = m_path;
    }
    std::string failure;
    if (TZInternalZipUtils::Unzip(TZPath(TZString(path.c_str())), m_destination, failure, m_maxWorkers) !=
        0) {
      Fail(0, failure);
    }
  }

  bool CoveredExactly(uint64_t inStart, uint64_t inEnd) const { return CoveredIn(m_regions, inStart, inEnd); }

  // Whether the merged regions inRegions hold all of [inStart, inEnd).
  static bool CoveredIn(const std::map<uint64_t, uint64_t>& inRegions, uint64_t inStart, uint64_t inEnd) {
    if (inStart >= inEnd) return true;
    auto it = inRegions.upper_bound(inStart);
    if (it == inRegions.begin()) return false;
    --it;
    return it->first <= inStart && it->second >= inEnd;
  }

  // Waits for the archive's first four bytes (fewer when it is shorter) and reads them from the
  // file itself. When the working file has just been renamed, they are read under the name Finish
  // gives. False when stopped first.
  bool FirstBytes(std::string& outBytes) {
    const uint64_t wanted = std::min<uint64_t>(4, m_size);
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::string path;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!WaitFor(lock, [&] { return attempt == 0 ? CoveredExactly(0, wanted) : m_complete; }))
          return false;
        path = m_path;
      }
      std::ifstream file(path, std::ios::binary);
      char bytes[4] = {};
      file.read(bytes, static_cast<std::streamsize>(wanted));
      outBytes.assign(bytes, static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
      if (outBytes.size() == wanted) break;
    }
    return true;
  }

  bool WaitCovered(uint64_t inStart, uint64_t inEnd) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitFor(lock, [&] { return m_complete || Covered(inStart, inEnd); });
  }

  static void NameComponents(const std::string& inName, const pkg::PkgEntryPtr& inEntry) {
    std::string decoded;
    std::vector<std::string> components;
    if (!TZInternalZipUtils::DecodeEntryName(
            inName, (pkg::zip::GetZipEntryFlags(*inEntry) & pkg::zip::kZipFlagUtf8) != 0, decoded)) {
      throw TZUnzipError(inName, "name is not valid UTF-8 though flagged so, or holds NUL");
    }
    if (!TZInternalZipUtils::SplitEntryName(decoded, components)) {
      throw TZUnzipError(inName, "name would leave the destination");
    }
  }

  static bool SpanOf(const pkg::IPkgEntry& inEntry, const std::vector<pkg::zip::ZipEntrySpan>& inSpans,
                     uint64_t& outStart, uint64_t& outEnd) {
    uint64_t offset = 0;
    if (!pkg::zip::GetZipEntryLocalOffset(inEntry, offset)) return false;
    auto it = std::lower_bound(
        inSpans.begin(), inSpans.end(), offset,
        [](const pkg::zip::ZipEntrySpan& inSpan, uint64_t inOffset) { return inSpan.start < inOffset; });
    if (it == inSpans.end() || it->start != offset) return false;
    outStart = it->start;
    outEnd = it->end;
    return true;
  }

  static void CheckLocal(pkg::IPackage& inPackage, const pkg::IPkgEntry& inEntry, uint64_t inSpanEnd) {
    pkg::zip::ZipLayoutProblem problem;
    if (!pkg::zip::CheckZipEntryLocalHeader(inPackage, inEntry, inSpanEnd, problem)) {
      throw TZUnzipError(problem.entry, problem.reason);
    }
  }

  // Opens the archive for a worker. The download may have just renamed the working file to its
  // target: then the name Finish gives is opened.
  pkg::PackagePtr OpenOwn() {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      path = m_path;
    }
    try {
      return OpenForReading(path, true);
    } catch (const std::exception&) {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!WaitFor(lock, [&] { return m_complete; })) throw TZUnzipStopped();
      path = m_path;
    }
    return OpenForReading(path, true);
  }

  // Writes ready file entries until every one is written or the unpacking stops. inEntries:
  // the lead thread's entry list; another worker opens the archive itself.
  void Worker(const std::vector<pkg::PkgEntryPtr>* inEntries, pkg::IPackage* inPackage) {
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    pkg::PackagePtr own;
    std::vector<pkg::PkgEntryPtr> ownEntries;
    try {
      if (inEntries == nullptr) {
        own = OpenOwn();
        ownEntries = EntryList(*own);
        bool same = ownEntries.size() == m_entryCount;
        for (std::size_t i = 0; same && i < m_plan.size(); ++i) {
          const pkg::IPkgEntry& entry = *ownEntries[m_plan[i].index];
          same = entry.GetName() == m_plan[i].name && entry.GetType() == m_plan[i].type;
        }
        if (!same) throw TZUnzipError("", "the archive changed while it was unpacked");
        inEntries = &ownEntries;
      }
      pkg::IPackage& package = own ? *own : *inPackage;
      for (;;) {
        Pending next{};
        {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (!WaitFor(lock, [&] { return !m_ready.empty() || m_taken == m_files; })) return;
          if (m_ready.empty()) return;
          auto pick = m_ready.begin();
          if (m_inOrder) {
            pick = std::min_element(
                m_ready.begin(), m_ready.end(),
                [](const Pending& inA, const Pending& inB) { return inA.order < inB.order; });
            if (pick->order != m_nextInOrder) {
              m_changed.wait_for(lock, std::chrono::milliseconds(50));
              continue;
            }
          }
          next = *pick;
          m_ready.erase(pick);
          ++m_taken;
        }
        const TZPlanItem& item = m_plan[next.plan];
        try {
          ForEntry(item.name, [&] {
            const pkg::PkgEntryPtr& entry = (*inEntries)[item.index];
            CheckLocal(package, *entry, next.end);
            ExtractFile(*entry->AsFile(), m_target, item.components, item.mode, &m_stop);
          });
        } catch (const TZUnzipStopped&) {
          return;
        } catch (const TZUnzipError& e) {
          Fail(next.plan, Describe(e));
          return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_written;
        if (m_inOrder) ++m_nextInOrder;
        m_changed.notify_all();
      }
    } catch (const TZUnzipStopped&) {
    } catch (const TZUnzipError& e) {
      Fail(kNoEntry, Describe(e));
    } catch (const std::exception& e) {
      Fail(kNoEntry, e.what());
    }
  }

  mutable std::mutex m_mutex;  // guards what follows, up to m_stop
  std::condition_variable m_changed;
  std::string m_path;
  const uint64_t m_size;
  const uint64_t m_tailStart;
  const TZPath m_destination;
  const unsigned m_maxWorkers;
  std::map<uint64_t, uint64_t> m_regions;  // merged regions on disk: start -> end
  std::multimap<uint64_t, Pending> m_pending;
  std::deque<Pending> m_ready;
  bool m_planned = false;
  bool m_complete = false;
  bool m_stopped = false;
  bool m_failed = false;
  bool m_afterDownload = false;
  bool m_inOrder = false;
  std::size_t m_nextInOrder = 0;
  std::size_t m_failedAt = static_cast<std::size_t>(-1);
  std::string m_failure;
  std::size_t m_files = 0;
  std::size_t m_taken = 0;
  uint64_t m_written = 0;
  uint64_t m_writtenAtComplete = 0;

  std::atomic<bool> m_stop{false};
  std::function<void()> m_onFailure;
  // Set by the lead thread before the other workers start, read-only after.
  std::vector<TZPlanItem> m_plan;
  std::size_t m_entryCount = 0;
  TZUnzipTarget m_target;
  std::unique_ptr<TZFunctionThread> m_lead;
  // Started, and joined, by the lead thread; joined again by the owner after the lead.
  std::vector<std::unique_ptr<TZFunctionThread>> m_workers;
};

TZUnzipAsItArrives::TZUnzipAsItArrives(const std::string& inArchivePath, uint64_t inArchiveSize,
                                       uint64_t inTailStart, const TZPath& inDestination,
                                       unsigned inMaxWorkers)
    : m_impl(new Impl(inArchivePath, inArchiveSize, inTailStart, inDestination, inMaxWorkers)) {}

TZUnzipAsItArrives::~TZUnzipAsItArrives() = default;

void TZUnzipAsItArrives::SetFailureHandler(std::function<void()> inHandler) {
  m_impl->SetFailureHandler(std::move(inHandler));
}
void TZUnzipAsItArrives::Start() { m_impl->Start(); }
void TZUnzipAsItArrives::OnRegion(uint64_t inOffset, uint64_t inBytes) {
  m_impl->OnRegion(inOffset, inBytes);
}
void TZUnzipAsItArrives::Stop() { m_impl->Stop(); }
int TZUnzipAsItArrives::Finish(const std::string& inFinalPath, std::string& outFailure) {
  return m_impl->Finish(inFinalPath, outFailure);
}
bool TZUnzipAsItArrives::Abandon(std::string& outFailure) { return m_impl->Abandon(outFailure); }
bool TZUnzipAsItArrives::UnpackedAfterDownload() const { return m_impl->UnpackedAfterDownload(); }
uint64_t TZUnzipAsItArrives::EntriesWrittenWhenComplete() const { return m_impl->WrittenWhenComplete(); }
uint64_t TZUnzipAsItArrives::EntriesWritten() const { return m_impl->Written(); }
