/*
 * Replaces a file's content by writing a randomly named temporary file in the same folder and
 * renaming it over the target, so the old file stays whole until the new one is complete. write
 * drives a Replacement through create, write and commit, and commit closes the file, after a flush
 * when asked, then renames. The destructor closes the handle and deletes any temporary file not
 * yet renamed, so every early return cleans up. Host errors are turned into Windows codes and
 * tagged with the Stage that failed.
 */
#include "AtomicFile.h"

#include "WinError.h"

#include <QRandomGenerator>

namespace atomicfile {

namespace {

using hostfiles::Path;

// A clash with an existing file of the same random name; create then tries another name.
bool alreadyExists(int hostError)
{
    const int code = hostfiles::windowsCode(hostError);
    return code == winerror::FileExists || code == winerror::AlreadyExists;
}

// Access denied or write protection while creating the temporary file means the folder takes no
// new file, the case where write may rewrite in place.
bool folderRefusesNewFiles(int hostError)
{
    const int code = hostfiles::windowsCode(hostError);
    return code == winerror::AccessDenied || code == winerror::WriteProtect;
}

// The in-place rewrite for a folder that takes no new file: not atomic, but the only way.
Result rewriteInPlace(const Path &target, QByteArrayView bytes, Sync sync)
{
    hostfiles::FileHandle file;
    if (const int error = hostfiles::openForRewriting(target, file))
        return {Stage::Create, hostfiles::windowsCode(error)};
    int error = hostfiles::writeAll(file.get(), bytes);
    if (!error && sync == Sync::Yes)
        error = hostfiles::flushToDisk(file.get());
    // The first failure is kept: a close error counts only when writing and flushing succeeded,
    // since close can report a delayed write failure.
    if (const int closeError = file.close(); !error)
        error = closeError;
    return error ? Result{Stage::Write, hostfiles::windowsCode(error)} : Result{};
}

} // namespace

Replacement::Replacement(Path hostTarget) : m_target(std::move(hostTarget)) {}

Replacement::~Replacement()
{
    m_file.close();
    if (!m_temporary.isEmpty())
        hostfiles::removeFile(m_temporary);
}

int Replacement::create(unsigned mode)
{
    const Path folder = hostfiles::parent(m_target);
    int error = 0;
    // Up to 100 random base-36 names are tried. Only a name that already exists leads to another
    // try, and any other error returns at once. After 100 clashes the last clash error is
    // returned.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const Path name = hostfiles::fromHostText(
            QStringLiteral(".rx-") + QString::number(QRandomGenerator::global()->generate64(), 36)
            + QStringLiteral(".tmp"));
        // A bare name has an empty parent, so its temporary file is created by bare name as well.
        const Path path = folder.isEmpty() ? name : hostfiles::child(folder, name);
        error = hostfiles::createNewFile(path, mode, m_file);
        if (!error) {
            m_temporary = path;
            return 0;
        }
        if (!alreadyExists(error))
            return error;
    }
    return error;
}

int Replacement::write(QByteArrayView bytes)
{
    return hostfiles::writeAll(m_file.get(), bytes);
}

int Replacement::finishWriting(Sync sync)
{
    if (sync == Sync::Yes) {
        if (const int error = hostfiles::flushToDisk(m_file.get()))
            return error;
    }
    return m_file.close();
}

int Replacement::replaceTarget()
{
    // The old file stays whole until this rename puts the complete new one in its place.
    if (const int error = hostfiles::renameOver(m_temporary, m_target))
        return error;
    // Clearing the temporary path keeps the destructor from removing the file that now bears the
    // target's name.
    m_temporary.clear();
    return 0;
}

Result Replacement::commit(Sync sync)
{
    if (const int error = finishWriting(sync))
        return {Stage::Write, hostfiles::windowsCode(error)};
    if (const int error = replaceTarget())
        return {Stage::Replace, hostfiles::windowsCode(error)};
    return {};
}

Result write(const QString &hostPath, QByteArrayView bytes, InPlace inPlace, Sync sync)
{
    // An empty path fails as path not found at the Create stage without touching the file system.
    if (hostPath.isEmpty())
        return {Stage::Create, winerror::PathNotFound};
    const Path target = hostfiles::fromHostText(hostPath);
    Replacement replacement(target);
    // The existing file's mode carries over to the new one; a missing target gets 0666.
    if (const int error = replacement.create(hostfiles::existingFileMode(target).value_or(0666))) {
        if (inPlace == InPlace::WhenFolderRefuses && folderRefusesNewFiles(error)
            && hostfiles::isWritableFile(target))
            return rewriteInPlace(target, bytes, sync);
        // No new file where the folder is missing: Windows calls that a path not found.
        const int code = hostfiles::windowsCode(error);
        return {Stage::Create, code == winerror::FileNotFound ? winerror::PathNotFound : code};
    }
    if (const int error = replacement.write(bytes))
        return {Stage::Write, hostfiles::windowsCode(error)};
    return replacement.commit(sync);
}

} // namespace atomicfile
