// What the unzip-to-folder calls share: the checked plan of an archive's entries and the
// steps that make folders, files and links from it (TZInternalZipUtils.cpp). For the unzips of
// this library only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/Package.h"
#include "platform/TZPath.h"
#include "platform/TZString.h"

namespace tzunzip {

// Where one Unzip call writes: the destination and its text as the file layer writes it.
struct TZUnzipTarget {
  TZString folder;
  std::string text;
};

// A failure of the extraction itself (as opposed to the package library's), with the entry's
// stored name when it concerns one.
class TZUnzipError : public std::runtime_error {
 public:
  TZUnzipError(std::string inEntry, const std::string& inReason)
      : std::runtime_error(inReason), m_entry(std::move(inEntry)) {}
  const std::string& Entry() const { return m_entry; }

 private:
  std::string m_entry;
};

// Thrown when another thread's failure stopped the call: not a failure of the entry itself.
struct TZUnzipStopped {};

// One entry to write, checked before anything is written.
struct TZPlanItem {
  std::size_t index;  // position in the package's entry list
  std::string name;   // stored name
  int type;
  std::vector<std::string> components;
  uint32_t mode;           // Unix mode, 0 for none
  std::string linkTarget;  // a link entry's target; empty for every other entry

  bool IsFile() const { return type == pkg::kPkgEntryFile && linkTarget.empty(); }
};

// The failure line of an exception.
std::string Describe(const TZUnzipError& inError);

// Runs inStep for the entry inName; a failure that names no entry is given this one's name.
template <class F>
void ForEntry(const std::string& inName, F inStep) {
  try {
    inStep();
  } catch (const TZUnzipStopped&) {
    throw;
  } catch (const TZUnzipError& e) {
    if (!e.Entry().empty()) {
      throw;
    }
    throw TZUnzipError(inName, e.what());
  } catch (const std::exception& e) {
    throw TZUnzipError(inName, e.what());
  }
}

// Whether two file entries of the plan land on one path.
template <class Plan>
bool FilesSharePath(const Plan& inPlan) {
  std::vector<const std::vector<std::string>*> paths;
  for (const auto& item : inPlan) {
    if (item.IsFile()) {
      paths.push_back(&item.components);
    }
  }
  std::sort(paths.begin(), paths.end(), [](const auto* inA, const auto* inB) { return *inA < *inB; });
  return std::adjacent_find(paths.begin(), paths.end(),
                            [](const auto* inA, const auto* inB) { return *inA == *inB; }) != paths.end();
}

// An entry name as one printable line (control bytes and quotes escaped).
std::string Printable(const std::string& inName);
// inLocalHeadersLater: entries read their local headers when first read (the archive is still
// arriving).
pkg::PackagePtr OpenForReading(const std::string& inZipPath, bool inLocalHeadersLater = false);
// The package's entries in stored order.
std::vector<pkg::PkgEntryPtr> EntryList(pkg::IPackage& inPackage);
// The plan item of an entry: its name checked, and a link entry's target read.
TZPlanItem PlanEntry(std::size_t inIndex, const pkg::PkgEntryPtr& inEntry, const std::string& inName);
// Checks the plan's link entries before anything is written.
void CheckLinks(const std::vector<TZPlanItem>& inPlan, const TZUnzipTarget& inTarget);
std::vector<std::string> ParentOf(const std::vector<std::string>& inComponents);
// Makes the folder and those above it below the destination, never through a link.
void ExtractDirectory(const TZUnzipTarget& inTarget, const std::vector<std::string>& inComponents);
// Writes one file entry into its folder, which exists; a failure leaves nothing of it.
void ExtractFile(pkg::IPkgFile& inFile, const TZUnzipTarget& inTarget,
                 const std::vector<std::string>& inComponents, uint32_t inMode,
                 const std::atomic<bool>* inStop);
void MakeLink(const TZUnzipTarget& inTarget, const TZPlanItem& inItem);
TZPath TargetPath(const TZUnzipTarget& inTarget, const std::vector<std::string>& inComponents);
void SetPermissions(const TZPath& inPath, uint32_t inMode, bool inFolder);

}  // namespace tzunzip
