#include "resources/TZResources.h"

#include <atomic>
#include <cstring>

namespace {

struct Table {
  const TZResource* m_entries;
  size_t m_count;
};

// Swapped as one pointer so a lookup never sees a table with the other table's count.
std::atomic<const Table*> g_table{nullptr};

}  // namespace

const TZResource* TZFindResource(int32_t inId, const char* inType) {
  static const Table builtIn{kTZBuiltInResources, kTZBuiltInResourceCount};
  const Table* table = g_table.load();
  if (!table) table = &builtIn;
  if (!inType) return nullptr;
  for (size_t i = 0; i < table->m_count; ++i) {
    const TZResource& entry = table->m_entries[i];
    if (entry.m_id == inId && std::strcmp(entry.m_type, inType) == 0) return &entry;
  }
  return nullptr;
}

void TZSetResourceTable(const TZResource* inTable, size_t inCount) {
  if (!inTable) {
    g_table.store(nullptr);
    return;
  }
  // Never freed: a lookup on another thread may still read the table it replaces.
  g_table.store(new Table{inTable, inCount});
}
