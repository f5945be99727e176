// Storage asked of the machine before it is taken.
//
// Storage that can be large is reckoned first (memory/machine_memory.h), so
// that want of memory, whatever bounds the process (an address-space limit, a
// control group's limit, the machine's memory and swap), ends the run with
// the one fatal condition "insufficient virtual memory" at the point where it
// is met, before any of the storage is taken. Under a control group's limit
// the system would not refuse the allocation: it would kill the process once
// the storage is written, with no word.
#pragma once

#include "machine_memory.h"
#include "storage_need.h"

namespace varek::textio {

// Fatal 41 unless storage of `need` fits in `available` (memory::fits).
void require_memory(const memory::StorageNeed& need, const memory::MemoryAvailable& available);

// The same against what the machine can give now (memory::probe_available_memory):
// for storage that is about to grow, such as a record buffer.
void require_memory(const memory::StorageNeed& need);

}  // namespace varek::textio
