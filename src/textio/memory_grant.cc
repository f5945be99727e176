#include "memory_grant.h"

#include <new>

#include "fatal.h"

namespace varek::textio {

void require_memory(const memory::StorageNeed& need, const memory::MemoryAvailable& available) {
  if (!memory::fits(need, available)) fatal_out_of_memory();
}

void require_memory(const memory::StorageNeed& need) {
  // The probe reads a few small files; with so little left that it cannot,
  // the storage asked for cannot be had either.
  memory::MemoryAvailable available;
  try {
    available = memory::probe_available_memory();
  } catch (const std::bad_alloc&) {
    fatal_out_of_memory();
  }
  require_memory(need, available);
}

}  // namespace varek::textio
