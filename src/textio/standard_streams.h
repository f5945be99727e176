// The standard streams at a program's start.
//
// A program started with one of descriptors 0, 1 and 2 closed (`2>&-`) would
// give that number to the first file it opens: the training image would take
// the console's lines, or a fatal line would land in it. Every program, and
// every call of the Python module that writes a file, first makes sure the
// three are open; one that is closed gets /dev/null opened against its
// direction (standard input for writing, the output streams for reading), so
// that what is read from or written to it still fails as on a closed one,
// with EBADF, and no file of the run ever takes its number.
#pragma once

namespace varek::textio {

// Which standard descriptors were found closed.
struct ClosedStandardStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens a stand-in on each of descriptors 0, 1 and 2 that is closed (see
// above). Allocates nothing and changes nothing else of the process.
ClosedStandardStreams keep_standard_streams_open() noexcept;

// The start of every program's main, before any file is opened:
// keep_standard_streams_open(), and SIGPIPE and SIGXFSZ ignored, so that a
// reader that went away or a limit on file size (ulimit -f) is a failed
// write (EPIPE, EFBIG) that ends the program through its own message and
// removes the file it was writing, rather than a silent end by a signal;
// and one heap for all the program's threads, so that the address space a
// run takes is what its reckoning says (memory/storage_need.h).
ClosedStandardStreams start_program() noexcept;

}  // namespace varek::textio
