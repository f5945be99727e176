// The training-image file: the run's result.
//
// Four header records (title; the integers 2, nx, ny, nz; the names of the two
// value columns), then one record per block in field order holding its
// indicator (1 when its flow is strictly above the threshold, else 0; a NaN
// flow gives 0) and its flow as the 32-bit value held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grid.h"
#include "parameter_file.h"
#include "storage_need.h"
#include "text_unit.h"
#include "worker_pool.h"

namespace varek::ti {

// 1 when flow > threshold, else 0.
inline std::int32_t vein_indicator(float flow, float threshold) {
  return flow > threshold ? 1 : 0;
}

// Opens the training-image file named by params.ti_file (unit 2) before the
// run has anything to write into it, so that a name that cannot be written
// ends the run before the solves. The file replaces an earlier one of that
// name only when the unit is closed (TextUnit::create_replacing); a run that
// ends before then leaves the earlier one as it was.
textio::TextUnit open_training_image(const model::RunParameters& params);

// The block counts as record 2 gives them (zero or below: no blocks).
struct BlockCounts {
  std::int32_t nx = 0, ny = 0, nz = 0;
};

// The storage write_training_records takes for `blocks` block records on a
// pool of `threads`: two rounds of records laid out in memory (one being
// written while the next is laid out).
memory::StorageNeed training_records_storage_need(std::uint64_t blocks, int threads);

// That storage: the memory units the block records are laid out in, asked
// of the machine (fatal 41 when it cannot be had) and taken when made, so
// that laying out and writing the records takes no memory of its own. The
// run makes it with its fields, before it solves: a want of memory after
// the solve would lose the solve.
class TrainingRecordRoom {
 public:
  TrainingRecordRoom(std::uint64_t blocks, int threads);

  // The threads it has room for, and the units of round r % 2, one per thread.
  int threads() const { return threads_; }
  std::vector<textio::TextUnit>& round(std::size_t r) { return rounds_[r % 2]; }

 private:
  int threads_;
  std::vector<textio::TextUnit> rounds_[2];
};

// Writes every record of a training image to `out` and closes it, which puts
// a unit from create_replacing in place: the header records with `counts`,
// then one record per entry of `flows` (field order) with its vein_indicator
// against `threshold` and the flow. The one writer of the file, for the run
// and for re-thresholding a written image. Precondition: `out` is an open
// output unit with CR LF records, and flows holds nx*ny*nz values (none when
// a count is zero or below).
//
// While the pool lays out one round of records, a thread of its own writes
// the round before; with writes_on_calling_thread every record reaches
// `out` from the calling thread instead (the same bytes), as a caller that
// catches the text layer's fatal conditions needs (textio::catch_fatal
// holds on its own thread only). The records are laid out in `room`, made
// for flows.size() blocks on at least the pool's threads, or in room made
// here when none is given.
void write_training_records(const BlockCounts& counts, std::span<const float> flows,
                            float threshold, textio::TextUnit out, core::WorkerPool& pool,
                            bool writes_on_calling_thread = false,
                            TrainingRecordRoom* room = nullptr);

// The same records with indicators of their own (each 0 or 1, one per flow)
// in place of those of a threshold, for an image whose indicators were made
// elsewhere. Precondition: indicators holds as many entries as flows.
void write_training_records(const BlockCounts& counts, std::span<const float> flows,
                            std::span<const std::uint8_t> indicators, textio::TextUnit out,
                            core::WorkerPool& pool, bool writes_on_calling_thread = false,
                            TrainingRecordRoom* room = nullptr);

// The run's training image: the console line "writing out TI file", then
// write_training_records with the run's counts and threshold into `out`
// (from open_training_image), which is closed when it returns.
void write_training_image(const model::RunParameters& params, const core::Field& block_flow,
                          textio::TextUnit out, textio::TextUnit& console,
                          core::WorkerPool& pool, bool writes_on_calling_thread = false,
                          TrainingRecordRoom* room = nullptr);

}  // namespace varek::ti
