// Fuzz target: the parameter-file reader on arbitrary bytes.
//
// The bytes are written to a scratch file and followed by eight value lines
// that each hold three numbers. The reader's own fatal ends are end of file
// within the value lines; after the trailer no statement can meet it (each of
// the seven statements takes at most one trailer line), so the reader always
// returns: ok, no header, or a malformed line. An exit during a run is then a
// real finding, and libFuzzer reports it as one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parameter_file.h"
#include "text_unit.h"

namespace {

// In memory where the machine has /dev/shm: rewriting a file of a disk file
// system on every run waits for the disk. Removed when the fuzzer ends.
struct ScratchFile {
  std::string name =
      std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
      "/varek-parameter-fuzz-" + std::to_string(static_cast<long>(getpid())) + ".par";
  ~ScratchFile() { std::remove(name.c_str()); }
};

const std::string& scratch_file() {
  static const ScratchFile file;
  return file.name;
}

constexpr char trailer[] =
    "\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(scratch_file().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fputs(trailer, f);
  std::fclose(f);

  varek::textio::TextUnit console = varek::textio::TextUnit::memory_output(6, false, "console");
  varek::model::RunParameters params;
  const varek::model::ParameterReadResult r =
      varek::model::read_parameters(scratch_file(), params, console);
  using Status = varek::model::ParameterReadResult::Status;
  if (r.status == Status::malformed_line && (r.line < 1 || r.line > 7)) std::abort();
  return 0;
}
