// Choosing another threshold for a training image that is already written.
//
// The flows of a training image do not depend on the threshold, so a file
// holds what every other threshold's file would hold but its indicators. Its
// flows are written with 7 or 8 significant digits, though, and a written
// flow can stand for more than one 32-bit value: about 1.5 % of the values
// from 5e-8 to 0.1 do not read back as themselves from their 8 digits, and two
// in three of those from 0.1 to 10^7 from their 7. A block whose written flow
// stands for values on both sides of a threshold cannot be told vein or rock
// from the file: its flow as written decides (undecided_blocks counts them).
// The thresholds chosen here leave no block undecided, so the file made with
// them is the very file the program writes for that threshold.
//
// Every threshold is a finite 32-bit value, since the parameter file can give
// no other. Blocks whose flow is not a number are never vein blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "block_clusters.h"
#include "training_image_reader.h"

namespace varek::ti {

// The 32-bit values that the free-format layout writes with the same text as
// `value` (textio::free_real): a run of neighbouring values, from `lowest` to
// `highest`. A NaN stands for itself.
struct WrittenAlike {
  float lowest = 0.0f, highest = 0.0f;
};
WrittenAlike written_alike(float value);

// A threshold given as text, read as the parameter file reads its threshold
// line (one free-format real, rounded once to 32 bits). The text must be one
// value: no blank, tab, comma, slash or control character, and a number (not
// a null value or a repeat of nulls). Empty when it is not.
std::optional<float> parse_threshold(std::string_view text);

// The threshold as a free-format record lays out a real (15 columns), which
// reads back as the same 32-bit value; when those 7 or 8 digits would read
// back as another value, 9 significant digits in the exponent form
// d.ddddddddE+dd, right-justified in the same 15 columns, which always read
// back as the value. Precondition: threshold is finite.
std::string threshold_text(float threshold);

// A share of blocks in percent, as --share gives it: a plain decimal number
// from 0 to 100 with at most 6 digits after the point ("20", "12.5", ".5"),
// held exactly in millionths of a percent.
struct Share {
  std::int64_t millionths = 0;  // 0 to 100'000'000
};
std::optional<Share> parse_share(std::string_view text);

struct ThresholdChoice {
  float threshold = 0.0f;
  std::size_t vein_blocks = 0;  // blocks with flow > threshold
};

// The threshold whose vein share (blocks with flow > t among all blocks)
// comes closest to `share`; of two shares equally close, the smaller (the
// higher threshold). Each distinct flow v as the file holds it stands for
// the thresholds from v up to the next flow, which give one file; the one
// chosen is v itself, or, when v's written digits stand for larger values too,
// the largest of them. Below the smallest flow the threshold is the largest
// value not written as it. Empty when the grid has no blocks.
std::optional<ThresholdChoice> threshold_for_share(const TrainingImage& image, Share share);

// The highest threshold that leaves a vein cluster joining the inlet face
// (ix = 1) to the outlet face (ix = nx), clusters as the summary has them;
// `along` y or z, the faces of that axis instead.
// With f the summary's joining_threshold (the blocks with flow >= f join the
// faces, those with flow > f do not), the vein blocks of a threshold t are
// those with flow > t, so the highest such t is the largest value below every
// value written as f: the 32-bit value just below f, unless f's digits stand
// for smaller values too. Empty when no threshold leaves the faces joined.
std::optional<ThresholdChoice> spanning_threshold(const TrainingImage& image,
                                                  core::Axis along = core::Axis::x);

// The threshold a tool chooses for `image` (the file `ti_name`): the one for
// the vein share `share`, or without one the highest that still leaves the
// faces ix = 1 and ix = nx joined; or, when none can be, the refusal in the
// tools' words, naming the file ("TI.out: the grid has no blocks, so no
// share can be chosen").
struct ChosenThreshold {
  std::optional<ThresholdChoice> choice;
  std::string refusal;  // empty when a threshold was chosen
};
ChosenThreshold choose_threshold(const TrainingImage& image, std::string_view ti_name,
                                 const std::optional<Share>& share);

// How many blocks' flows, as written, stand for values on both sides of the
// threshold, so that the file cannot tell their indicator (see above).
std::size_t undecided_blocks(const TrainingImage& image, float threshold);

// Blocks with flow > threshold.
std::size_t vein_blocks(const TrainingImage& image, float threshold);

// The note a tool writing the image for `threshold` gives when blocks are
// undecided (undecided_blocks): "note: 3 blocks' flows are written with the
// threshold's own digits, ..."; empty when none is.
std::string undecided_note(const TrainingImage& image, float threshold);

}  // namespace varek::ti
