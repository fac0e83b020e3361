#include "resources/TZResources.h"

#include <cstring>
#include <mutex>

namespace {

struct Table {
  const TZResource* m_entries;
  size_t m_count;
};

// The table searched now; a pair that changes only under the mutex. Lookups happen at start-up
// only, so the lock costs nothing that matters.
std::mutex g_tableMutex;
Table g_table{nullptr, 0};

}  // namespace

const TZResource* TZFindResource(int32_t inId, const char* inType) {
  if (!inType) return nullptr;
  Table table;
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    table = g_table;
  }
  if (!table.m_entries) table = Table{kTZBuiltInResources, kTZBuiltInResourceCount};
  for (size_t i = 0; i < table.m_count; ++i) {
    const TZResource& entry = table.m_entries[i];
    if (entry.m_id == inId && std::strcmp(entry.m_type, inType) == 0) return &entry;
  }
  return nullptr;
}

void TZSetResourceTable(const TZResource* inTable, size_t inCount) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_table = Table{inTable, inTable ? inCount : 0};
}
