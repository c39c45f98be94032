#pragma once

// A write past the file size limit (ulimit -f) fails with EFBIG and is handled like any other
// failed write, instead of ending the process at once with SIGXFSZ. Call first thing in main of
// every program that writes files. No-op on Windows.
namespace FileSizeSignal {

void ignore();

} // namespace FileSizeSignal
