// Standard input, output and error as the program's libraries expect them:
// always open. A program started with one of them closed would otherwise
// hand that number to the next file it opens (the X connection, say), and
// a library's warning written to standard error would land in that stream.
#pragma once

namespace velto::start {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed.
// Uses nothing but system calls: it runs before any library is initialised.
void open_missing_standard_streams() noexcept;

}  // namespace velto::start
