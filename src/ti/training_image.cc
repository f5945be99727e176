#include "training_image.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "free_format.h"
#include "memory_grant.h"
#include "text_unit.h"
#include "units.h"
#include "worker_pool.h"

namespace varek::ti {

namespace {

constexpr int training_image_unit = textio::units::training_image;
// Block records laid out per task; each task's records are written, in
// block order, as soon as all tasks of a round are done.
constexpr std::size_t records_per_task = 8192;
// Every block record is an indicator of 12 columns and a flow of 15 (free
// format), then CR LF.
constexpr std::size_t block_record_bytes = 12 + 15 + 2;

// The threads that lay out the block records: as many as have a task's
// worth of records each, up to the pool's.
int layout_threads(std::uint64_t blocks, int pool_threads) {
  const std::uint64_t tasks = blocks / records_per_task + 1;
  return static_cast<int>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(1, pool_threads)), tasks)));
}

}  // namespace

memory::StorageNeed training_records_storage_need(std::uint64_t blocks, int threads) {
  // Two sets of one memory unit per thread, each with room for a task.
  return memory::written_array(records_per_task * block_record_bytes, 1) *
         (2 * static_cast<std::uint64_t>(layout_threads(blocks, threads)));
}

TrainingRecordRoom::TrainingRecordRoom(std::uint64_t blocks, int threads)
    : threads_(layout_threads(blocks, threads)) {
  textio::require_memory(training_records_storage_need(blocks, threads));
  for (std::vector<textio::TextUnit>& units : rounds_) {
    units.reserve(static_cast<std::size_t>(threads_));
    for (int t = 0; t < threads_; ++t) {
      units.push_back(textio::TextUnit::memory_output(training_image_unit, true));
      units.back().reserve_contents(records_per_task * block_record_bytes);
    }
  }
}

textio::TextUnit open_training_image(const model::RunParameters& params) {
  return textio::TextUnit::create_replacing(training_image_unit, model::file_name(params.ti_file));
}

namespace {

// The records of write_training_records, block b's indicator indicator_of(b).
template <class IndicatorOf>
void write_records(const BlockCounts& counts, std::span<const float> flows,
                   const IndicatorOf& indicator_of, textio::TextUnit out,
                   core::WorkerPool& pool, bool writes_on_calling_thread,
                   TrainingRecordRoom* room) {
  textio::write_free(out, {"TI, 1=flow is above threshold, 0=flow     is not above"});
  textio::write_free(out, {std::int32_t{2}, counts.nx, counts.ny, counts.nz});
  textio::write_free(out, {"Fault is 0 - rock is 1"});
  textio::write_free(out, {"total flow in block "});

  // Laying out a real's digits is most of the cost, so the block records are
  // laid out by several threads into memory units with the file's record
  // ending and written in block order: the bytes are those of one record
  // written after another. While one round of records is written, the next
  // is laid out.
  const std::size_t n = flows.size();
  std::optional<TrainingRecordRoom> own_room;
  if (room == nullptr) room = &own_room.emplace(n, pool.threads());
  const int threads = std::min(layout_threads(n, pool.threads()), room->threads());
  const std::size_t round = records_per_task * static_cast<std::size_t>(threads);
  std::thread writer;
  for (std::size_t first = 0, r = 0; first < n; first += round, ++r) {
    std::vector<textio::TextUnit>& set = room->round(r);
    const std::size_t last = std::min(n, first + round);
    pool.parallel_for(static_cast<std::size_t>(threads), 1,
                       [&](std::size_t t0, std::size_t t1) {
                         for (std::size_t t = t0; t < t1; ++t) {
                           textio::TextUnit& part = set[t];
                           part.clear_contents();
                           const std::size_t b0 = std::min(last, first + t * records_per_task);
                           const std::size_t b1 = std::min(last, b0 + records_per_task);
                           for (std::size_t b = b0; b < b1; ++b) {
                             textio::write_free(part, {indicator_of(b), flows[b]});
                           }
                         }
                       });
    if (writer.joinable()) writer.join();
    const auto write_round = [&out, &set, threads] {
      for (int t = 0; t < threads; ++t) out.write_framed(set[static_cast<std::size_t>(t)].contents());
    };
    if (writes_on_calling_thread) {
      write_round();
      continue;
    }
    try {
      writer = std::thread(write_round);
    } catch (const std::system_error&) {
      write_round();  // no thread to be had: the same bytes, one round after another
    }
  }
  if (writer.joinable()) writer.join();
  out.close();
}

}  // namespace

void write_training_records(const BlockCounts& counts, std::span<const float> flows,
                            float threshold, textio::TextUnit out, core::WorkerPool& pool,
                            bool writes_on_calling_thread, TrainingRecordRoom* room) {
  write_records(
      counts, flows,
      [flows, threshold](std::size_t b) { return vein_indicator(flows[b], threshold); },
      std::move(out), pool, writes_on_calling_thread, room);
}

void write_training_records(const BlockCounts& counts, std::span<const float> flows,
                            std::span<const std::uint8_t> indicators, textio::TextUnit out,
                            core::WorkerPool& pool, bool writes_on_calling_thread,
                            TrainingRecordRoom* room) {
  write_records(
      counts, flows,
      [indicators](std::size_t b) { return static_cast<std::int32_t>(indicators[b]); },
      std::move(out), pool, writes_on_calling_thread, room);
}

void write_training_image(const model::RunParameters& params, const core::Field& block_flow,
                          textio::TextUnit out, textio::TextUnit& console,
                          core::WorkerPool& pool, bool writes_on_calling_thread,
                          TrainingRecordRoom* room) {
  textio::write_free(console, {"writing out TI file"});
  const core::Grid& g = params.grid;
  write_training_records({g.nx, g.ny, g.nz},
                         std::span<const float>(block_flow.values.data(), block_flow.values.size()),
                         params.threshold, std::move(out), pool, writes_on_calling_thread, room);
}

}  // namespace varek::ti
