#pragma once

#include "AtomicCopy.h"

#include <QString>

#include <functional>

// The two file operations of the copy run. Paths are Windows-form text; they reach the host file
// system through the drive mapping only when a file is touched.
class FileOperations
{
public:
    // Told of each file that arrived whole, with its size in bytes.
    using FileCopied = std::function<void(qint64 bytes)>;
    // Lets the window process its messages while a folder tree or a big file is being copied,
    // at least every CopyWorkers::waitInterval; may throw to end the operation, which then leaves
    // no file half-written and no temporary file behind. May be left empty.
    using KeepAlive = std::function<void()>;

    // writer moves the bytes of each copied file; tests put in one that fails. fileCopied may be
    // left empty.
    explicit FileOperations(atomiccopy::DataWriter writer = atomiccopy::copyData,
                            FileCopied fileCopied = {});

    // Copies the folder tree source into destination, creating destination and its missing
    // parents, replacing files that are there and keeping what the source lacks. Throws AppError
    // with the first failed check before anything is touched; refuses a destination inside the
    // source and a folder link leading back to its own parent before anything is copied; passes
    // over a folder that cannot be created or listed and a file that cannot be copied, and then
    // throws an AppError that counts them and names the first in listing order with the system's
    // reason. Files are copied on a few threads at once, folders are created in listing order.
    void copyFolder(const QString &source, const QString &destination,
                    const KeepAlive &keepAlive = {}) const;

    // Copies the file source to destination, replacing a file there. Throws AppError with the
    // first failed check, or with the system's text when the copy fails; destination is then as
    // it was.
    void copyFileWithOverwrite(const QString &source, const QString &destination,
                               const KeepAlive &keepAlive = {}) const;

private:
    atomiccopy::DataWriter m_writer;
    FileCopied m_fileCopied;
};
