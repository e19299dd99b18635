#pragma once

#include "AtomicCopy.h"

#include "AppError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// A folder copy that went to its end with files or folders passed over: the message counts them
// and names the first in listing order; items names each, in listing order.
class TreeCopyFailed : public AppError
{
public:
    TreeCopyFailed(QString message, QStringList items)
        : AppError(std::move(message)), m_items(std::move(items))
    {
    }
    const QStringList &items() const { return m_items; }

private:
    QStringList m_items;
};

// The two file operations of the copy run. Paths are Windows-form text; they reach the host file
// system through the drive mapping only when a file is touched.
class FileOperations
{
public:
    // Told of each file that arrived whole, with its size in bytes.
    using FileCopied = std::function<void(qint64 bytes)>;
    // Told of each file passed over as unchanged.
    using FileSkipped = std::function<void()>;
    // Called while a folder tree or a big file is being copied, at least every
    // CopyWorkers::waitInterval: where the copy looks whether it is called off, and where a
    // caller on its own thread lets its pulse work. May throw to end the operation, which then
    // leaves no file half-written and no temporary file behind. May be left empty.
    using KeepAlive = std::function<void()>;

    // writer moves the bytes of each copied file; tests put in one that fails. fileCopied may be
    // left empty.
    explicit FileOperations(atomiccopy::DataWriter writer = atomiccopy::copyData,
                            FileCopied fileCopied = {});

    // From now on a file whose target has its size and last write time already is passed over
    // and told to skipped (may be empty), as rsync's and robocopy's quick check does.
    void copyChangedOnly(FileSkipped skipped);

    // Copies the folder tree source into destination, creating destination and its missing
    // parents, replacing files that are there and keeping what the source lacks. Throws AppError
    // with the first failed check before anything is touched; refuses a destination inside the
    // source and a folder link leading back to its own parent before anything is copied; passes
    // over a folder that cannot be created or listed, a file that cannot be copied and a name
    // that is no text, and then throws TreeCopyFailed, which counts them and names the first in
    // listing order with the system's reason. Files are copied on a few threads at once, folders
    // are created in listing order. The destination is someone else's folder: a link there is
    // followed only under the link rule (hostfiles::Links::UnderRule), and what is made there
    // takes the owner of the folder it is made in.
    void copyFolder(const QString &source, const QString &destination,
                    const KeepAlive &keepAlive = {}) const;

    // Copies the file source to destination, replacing a file there, under the link rule as a
    // folder copy. Throws AppError with the first failed check, or with the system's text when
    // the copy fails; destination is then as it was.
    void copyFileWithOverwrite(const QString &source, const QString &destination,
                               const KeepAlive &keepAlive = {}) const;

private:
    // The folder of the last file copy, held for the next: a run copies many files into the same
    // user folder, and the folder held is the one the link rule let it reach.
    struct HeldDestination
    {
        hostfiles::Path path;
        hostfiles::FolderRef folder;
    };
    // The held folder at hostFolder, or the host error of a failure.
    HostError destinationFolder(const hostfiles::Path &hostFolder,
                                hostfiles::FolderRef &folder) const;

    // Tells of one file that arrived or was passed over.
    void tell(bool skipped, qint64 bytes) const;

    atomiccopy::DataWriter m_writer;
    FileCopied m_fileCopied;
    bool m_changedOnly = false;
    FileSkipped m_fileSkipped;
    std::shared_ptr<HeldDestination> m_lastDestination = std::make_shared<HeldDestination>();
};
