#pragma once

#include <QByteArray>

#include <functional>

// File copies on the host file system that never leave a half-written file behind.
namespace atomiccopy {

// Moves every byte of an open source file into an open, empty target file; returns 0 or an errno
// value. Tests put in one that fails part-way.
using DataWriter = std::function<int(int sourceFd, int targetFd)>;

// The ordinary writer: the kernel's copy_file_range where it is offered, else a loop over one
// fixed-size buffer, so memory does not grow with the file.
int copyData(int sourceFd, int targetFd);

// Copies the host file source to target, replacing a file there: the bytes go into a temporary
// file beside target, which is renamed over target once complete. The mode bits and the last
// write time come from source. Returns 0 or an errno value: EACCES when source is no regular file
// or target is a folder, EBUSY when both name the same file. After a failure target is as it was
// and no temporary file remains.
int replaceFile(const QByteArray &source, const QByteArray &target, const DataWriter &writer);

} // namespace atomiccopy
