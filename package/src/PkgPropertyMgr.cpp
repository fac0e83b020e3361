/*
 * Keeps the per-entry record properties and the package comment in the manager's store, which maps
 * a name to its keys and each key to a text and a flag. The Check functions decide which keys a
 * name may carry and throw kPkgErrBadArgument otherwise. Only values with flag 1 are the ones
 * GetClientRecordProperty reports.
 */
#include "PkgPropertyMgr.h"

#include <iterator>

#include "pkg/PkgException.h"
#include "pkg/PkgHexStrings.h"

namespace pkg {

void PkgPropertyMgr::CheckRecordKey(const std::string& inName, int inKey) {
  // A comment may go on any name, "/" included; date, time and type-creator go only on entries,
  // never on the package "/".
  const bool entryKey = inKey == kKeyDate || inKey == kKeyTime || inKey == kKeyTypeCreator;
  if (inKey == kKeyComment || (entryKey && inName != "/")) {
    return;
  }
  throw PackageException(kPkgErrBadArgument);
}

std::string PkgPropertyMgr::GetRecordProperty(const std::string& inName, int inKey) const {
  CheckRecordKey(inName, inKey);
  const auto holder = m_store.find(inName);
  if (holder == m_store.end()) {
    return std::string();
  }
  const auto value = holder->second.find(inKey);
  return value == holder->second.end() ? std::string() : value->second.text;
}

void PkgPropertyMgr::SetRecordProperty(const std::string& inName, int inKey, const std::string& inValue,
                                       int inFlag) {
  CheckRecordKey(inName, inKey);
  Value& value = m_store[inName][inKey];
  value.text = inValue;
  value.flag = inFlag;
}

bool PkgPropertyMgr::GetClientRecordProperty(const std::string& inName, int inKey,
                                             std::string& outValue) const {
  const auto entry = m_store.find(inName);
  if (entry == m_store.end()) {
    return false;
  }
  const auto value = entry->second.find(inKey);
  // A value stored with any other flag counts as absent here, although HasRecordProperty still
  // sees it.
  if (value == entry->second.end() || value->second.flag != 1) {
    return false;
  }
  outValue = value->second.text;
  return true;
}

bool PkgPropertyMgr::HasRecordProperty(const std::string& inName, int inKey) const {
  const auto entry = m_store.find(inName);
  return entry != m_store.end() && entry->second.count(inKey) != 0;
}

void PkgPropertyMgr::DropEntryRecords() {
  // Removes the three entry-level record keys, keeps comments and document keys, and erases names
  // left empty, "/" only when it was already empty.
  for (auto entry = m_store.begin(); entry != m_store.end();) {
    if (entry->first != "/") {
      for (const int key : {kKeyDate, kKeyTime, kKeyTypeCreator}) {
        entry->second.erase(key);
      }
    }
    entry = entry->second.empty() ? m_store.erase(entry) : std::next(entry);
  }
}

void PkgPropertyMgr::CheckDocumentKey(const std::string& inName, int inKey) const {
  if (!m_hasParser) {
    throw PackageException(kPkgErrUnsupportedOperation);
  }
  if (inKey < kKeyDateTime || inKey > kKeyMacCreator || inName == "/") {
    throw PackageException(kPkgErrBadArgument);
  }
}

std::string PkgPropertyMgr::HexOfBytes(const uint8_t* inBytes, std::size_t inCount) {
  return BasePkgHexStrings::GetInstance()->BytesToText(inBytes, inCount);
}

}  // namespace pkg
