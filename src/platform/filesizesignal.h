#pragma once

// A write past the file size limit (ulimit -f) fails with EFBIG and is handled like any other
// failed write, instead of ending the process at once with SIGXFSZ. Call first thing in main of
// every program that writes files. No-op on Windows.
namespace FileSizeSignal {

void ignore();

// The same for a write to a closed pipe or socket: it fails with EPIPE instead of SIGPIPE ending
// the process.
void ignoreBrokenPipe();

} // namespace FileSizeSignal
