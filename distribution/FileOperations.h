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

    // writer moves the bytes of each copied file; tests put in one that fails. fileCopied may be
    // left empty.
    explicit FileOperations(atomiccopy::DataWriter writer = atomiccopy::copyData,
                            FileCopied fileCopied = {});

    // Copies the folder tree source into destination, creating destination and its missing
    // parents, replacing files that are there and keeping what the source lacks. Throws AppError
    // with the first failed check before anything is touched; refuses a destination inside the
    // source and a folder link leading back to its own parent before anything is copied; passes
    // over a folder that cannot be created or listed and a file that cannot be copied, and then
    // throws an AppError that counts them and names the first with the system's reason.
    void copyFolder(const QString &source, const QString &destination) const;

    // Copies the file source to destination, replacing a file there. Throws AppError with the
    // first failed check, or with the system's text when the copy fails; destination is then as
    // it was.
    void copyFileWithOverwrite(const QString &source, const QString &destination) const;

private:
    // replaceFile, then the report of a file that arrived.
    int copyOneFile(const hostfiles::Path &source, const hostfiles::Path &target) const;

    atomiccopy::DataWriter m_writer;
    FileCopied m_fileCopied;
};
