/*
 * Stores a convergence estimate as a short text file beside a training image and gives it back
 * only for the same flows. On the way out, convergence_record joins the estimate to a fingerprint,
 * convergence_text formats it and write_convergence_file puts it in place by a rename. On the way
 * in, read_convergence_file parses the text and then compares block count and fingerprint with the
 * caller's flows. Both directions rely on flow_fingerprint, so changing how it samples or hashes
 * makes files already written count as foreign.
 */
#include "convergence_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "free_format.h"
#include "whole_write.h"

namespace varek::convergence {

namespace {

// Parsing and removal both compare the whole first line with this, so files with an earlier
// wording would be neither read nor removed.
constexpr std::string_view header = "varek-convergence 1";
constexpr std::size_t fingerprint_samples = 4096;

// FNV-1a, 64 bits.
void mix(std::uint64_t& h, std::string_view bytes) {
  for (const char c : bytes) {
    // Plain char may be signed; without the cast, a byte above 127 would be sign-extended and
    // change the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
}

}  // namespace

std::string convergence_file_name(std::string_view ti_file) {
  return std::string(ti_file) + ".convergence";
}

std::uint64_t flow_fingerprint(std::span<const float> flows) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  const std::size_t n = flows.size();
  mix(h, std::to_string(n));
  const std::size_t samples = std::min(n, fingerprint_samples);
  // Up to 4096 flows, i equals s and every block is hashed. With 10000 flows, s = 1 gives 9999 /
  // 4095 = 2 and s = 4095 gives 9999, the last. A single flow is handled apart because samples - 1
  // would be a zero divisor.
  for (std::size_t s = 0; s < samples; ++s) {
    // Evenly spread, the first and the last block among them.
    const std::size_t i = samples == 1 ? 0 : s * (n - 1) / (samples - 1);
    mix(h, textio::free_real(flows[i]));
  }
  return h;
}

ConvergenceRecord convergence_record(std::span<const float> flows,
                                     const ConvergenceEstimate& e) {
  // Filled by position: the last three are all doubles, so reordering the struct's fields would
  // swap them without a compile error.
  return {flows.size(),    flow_fingerprint(flows), e.flow_uncertainty, e.sweeps,
          e.stopped_at_limit, e.rate,              e.pressure_error,    e.imbalance};
}

std::string convergence_text(const ConvergenceRecord& r) {
  char text[512];
  // Six significant digits are kept, so a record read back may differ slightly from the estimate.
  // An infinite pressure_error is written as inf, which strtod accepts.
  std::snprintf(text, sizeof text,
                "%s\nblocks %zu\nflows %016" PRIx64
                "\nflow_uncertainty %.6g\nsweeps %d\nstopped_at_limit %d\nrate %.6g\n"
                "pressure_error %.6g\nimbalance %.6g\n",
                std::string(header).c_str(), r.blocks, r.fingerprint, r.flow_uncertainty,
                static_cast<int>(r.sweeps), r.stopped_at_limit ? 1 : 0, r.rate,
                r.pressure_error, r.imbalance);
  return text;
}

std::optional<ConvergenceRecord> parse_convergence_text(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line != header) return std::nullopt;
  ConvergenceRecord r;
  // One bit for each required key, 1 + 2 + 4 + 8 + 16 = 31. A text without sweeps ends at 23 and
  // is refused; rate, pressure_error and imbalance set no bit and stay 0 when absent.
  int seen = 0;
  while (std::getline(in, line)) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    char* end = nullptr;
    // The strto functions set errno on overflow but never clear it, so an older error would
    // otherwise reject a good line.
    errno = 0;
    if (key == "blocks") {
      r.blocks = std::strtoull(value.c_str(), &end, 10), seen |= 1;
    } else if (key == "flows") {
      r.fingerprint = std::strtoull(value.c_str(), &end, 16), seen |= 2;
    } else if (key == "flow_uncertainty") {
      r.flow_uncertainty = std::strtod(value.c_str(), &end), seen |= 4;
    } else if (key == "sweeps") {
      r.sweeps = static_cast<std::int32_t>(std::strtol(value.c_str(), &end, 10)), seen |= 8;
    } else if (key == "rate") {
      r.rate = std::strtod(value.c_str(), &end);
    } else if (key == "pressure_error") {
      r.pressure_error = std::strtod(value.c_str(), &end);
    } else if (key == "imbalance") {
      r.imbalance = std::strtod(value.c_str(), &end);
    } else if (key == "stopped_at_limit") {
      r.stopped_at_limit = std::strtol(value.c_str(), &end, 10) != 0, seen |= 16;
    } else {
      // Skipping the check below is essential here: end is still null and would be dereferenced.
      continue;  // a key of a later version
    }
    // Refuses a value out of range, one without digits, and one with trailing characters such as
    // 12x.
    if (errno != 0 || end == value.c_str() || *end != '\0') return std::nullopt;
  }
  // Put as a negated range so that nan, which strtod accepts, is refused too.
  if (seen != 31 || !(r.flow_uncertainty >= 0.0 && r.flow_uncertainty <= 1.0)) {
    return std::nullopt;
  }
  return r;
}

bool write_convergence_file(std::string_view ti_file, const ConvergenceRecord& record) {
  const std::string ti(ti_file);
  struct stat st;
  // stat follows symbolic links, so a link to a regular file passes, while a pipe or a device gets
  // no file beside it.
  if (ti.empty() || ::stat(ti.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string name = convergence_file_name(ti_file);
  const std::size_t slash = name.rfind('/');
  // The temporary file goes in the same folder because rename cannot move a file across file
  // systems.
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // A new file beside it, created exclusively with an ordinary create's
  // permission bits.
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random() & 0xffffffu));
    temp = folder + "." + base + ".varek-" + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another random suffix; other errors would come back on
    // each attempt.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  const bool written = textio::write_whole(fd, convergence_text(record)) == 0;
  // Closed even after a failed write, so that the descriptor is not leaked; the result counts
  // because some write errors are reported only at close.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), name.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void remove_convergence_file(std::string_view ti_file) {
  const std::string name = convergence_file_name(ti_file);
  std::string first;
  {
    // The inner scope closes the stream before the file is unlinked.
    std::ifstream in(name, std::ios::binary);
    if (!in || !std::getline(in, first) || first != header) return;
  }
  ::unlink(name.c_str());
}

std::optional<ConvergenceRecord> read_convergence_file(std::string_view ti_file,
                                                       std::span<const float> flows) {
  std::ifstream in(convergence_file_name(ti_file), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // convergence_text produces fewer than 512 characters, so this limit leaves ample room for
  // further keys.
  if (text.size() > 4096) return std::nullopt;
  const std::optional<ConvergenceRecord> r = parse_convergence_text(text);
  // The cheap count comparison comes first, so the flows are hashed only when the number of blocks
  // agrees.
  if (!r || r->blocks != flows.size() || r->fingerprint != flow_fingerprint(flows)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace varek::convergence
