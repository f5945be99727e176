// The file a run leaves beside its training image, TI_FILE.convergence, so
// that the tools that read only the training image (the picture tool's
// summary, a re-thresholded copy) still know how far its flows may be from
// converged. Lines of a key and a value:
//
//   varek-convergence 1
//   blocks 7200
//   flows 9f3a61c07be24d15
//   flow_uncertainty 0.0412
//   sweeps 2500
//   stopped_at_limit 1
//   rate 0.9987
//   pressure_error 4.6
//   imbalance 0.031
//
// The last three are what the uncertainty was estimated from (see
// convergence_estimate.h), for a reader who wants to know why.
// It holds the relative flow uncertainty, not a share of indicators at
// risk, which depends on the threshold that another tool may change. `flows`
// is a fingerprint of the training image's flows as the file writes them
// (flow_fingerprint), so that the file of another run (a training image
// written again by other means, or by another model) is recognised as not
// belonging and is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "convergence_figures.h"

namespace varek::convergence {

struct ConvergenceRecord {
  std::size_t blocks = 0;
  std::uint64_t fingerprint = 0;
  double flow_uncertainty = 0.0;
  std::int32_t sweeps = 0;
  bool stopped_at_limit = false;
  double rate = 0.0, pressure_error = 0.0, imbalance = 0.0;
};

// The file's name beside a training image: the name with ".convergence".
std::string convergence_file_name(std::string_view ti_file);

// A fingerprint of flows as a training-image file writes them: their text
// (so that the flows read back from the file give the same fingerprint) at
// up to 4096 blocks spread evenly over the grid, and their count.
std::uint64_t flow_fingerprint(std::span<const float> flows);

// The record of a training image's flows and their estimate, for the file.
ConvergenceRecord convergence_record(std::span<const float> flows,
                                     const ConvergenceEstimate& estimate);

// Writes the file beside `ti_file`, complete or not at all (a new file
// beside it, renamed over the name once written), only when ti_file names a
// plain file; a file of that name left by an earlier run is replaced.
// Returns false, having changed nothing, when it could not be written: the
// training image stands without it.
bool write_convergence_file(std::string_view ti_file, const ConvergenceRecord& record);

// Removes the file beside `ti_file` when there is one and it is one of
// these files (its first line says so), so that a training image written
// anew is not left beside the estimate of an earlier one; any other file of
// that name stays.
void remove_convergence_file(std::string_view ti_file);

// The record beside `ti_file` when there is one and it belongs to `flows`
// (the training image's, as read); nothing when it is missing, unreadable,
// or of other flows.
std::optional<ConvergenceRecord> read_convergence_file(std::string_view ti_file,
                                                       std::span<const float> flows);

// The file's text for a record.
std::string convergence_text(const ConvergenceRecord& record);

// Parses the text; nothing when it is not the file's.
std::optional<ConvergenceRecord> parse_convergence_text(std::string_view text);

}  // namespace varek::convergence
