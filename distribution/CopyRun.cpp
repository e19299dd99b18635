#include "CopyRun.h"

#include "AppError.h"
#include "CopyMessages.h"
#include "Destination.h"
#include "PathChecks.h"

CopyRun::CopyRun(CopyRunView view, FileOperations operations, OnFailure onFailure)
    : m_view(std::move(view)),
      m_operations(std::move(operations)),
      m_onFailure(onFailure),
      m_pace(m_view.processingInterval)
{
}

int CopyRun::barMaximum(int userFolders, int entries)
{
    if (userFolders == 0)
        return 0;
    if (entries == 0)
        return userFolders;
    return 1 + userFolders * (entries + 1);
}

void CopyRun::execute()
{
    m_failures.clear();
    m_pace.restart();
    try {
        copyPairs();
    } catch (const AppError &error) {
        if (m_onFailure == OnFailure::Stop && !m_failures.empty())
            throw FailedPairs(error.message() + QStringLiteral(".\n") + failuresMessage(),
                              error.message());
        throw;
    }
    if (m_onFailure == OnFailure::Stop && !m_failures.empty())
        throw FailedPairs(failuresMessage(), std::nullopt);
}

void CopyRun::copyPairs()
{
    const FileOperations::KeepAlive keepAlive = [this] { this->keepAlive(); };
    const int userFolders = m_view.userFolderCount();
    // The bar ends full exactly when the last copy is done.
    m_view.setBarMaximum(barMaximum(userFolders, m_view.entryCount()));
    int step = 1;
    for (int u = 0; u < userFolders; ++u) {
        m_view.setBarPosition(step);
        ++step;
        processAtFixedPoint();
        userFolderAt(u); // fails when the folder's position went away at the processing point
        const int entries = m_view.entryCount();
        for (int e = 0; e < entries; ++e) {
            ++step;
            const QString userFolder = userFolderAt(u);
            const QString entry = entryAt(e);
            const bool isFolder = pathchecks::isFolder(entry);
            const QString target = destination::forEntry(userFolder, entry, isFolder);
            m_view.setStatusText(entry + QStringLiteral(" -> ") + target);
            processAtFixedPoint();
            try {
                if (isFolder)
                    m_operations.copyFolder(entry, target, keepAlive);
                else
                    m_operations.copyFileWithOverwrite(entry, target, keepAlive);
            } catch (const TreeCopyFailed &error) {
                // What a tree could not take is named at the end; the other pairs go on.
                noteFailure(entry, target, error, error.items());
            } catch (const AppError &error) {
                if (m_onFailure == OnFailure::Stop)
                    throw;
                noteFailure(entry, target, error, {});
            }
            m_view.setBarPosition(step);
        }
    }
}

void CopyRun::noteFailure(const QString &entry, const QString &target, const AppError &error,
                          const QStringList &items)
{
    m_failures.push_back({entry, target, error.message(), items});
    if (m_view.pairFailed)
        m_view.pairFailed(m_failures.back());
}

QString CopyRun::failuresMessage() const
{
    if (m_failures.size() == 1)
        return m_failures.front().message;
    QStringList messages;
    for (const CopyFailure &failure : m_failures)
        messages.append(failure.message);
    return copymessages::failedPairs(qsizetype(m_failures.size()), messages);
}

void CopyRun::processAtFixedPoint()
{
    if (!m_pace.due())
        return;
    m_view.processPendingMessages();
    m_pace.processed();
}

void CopyRun::keepAlive()
{
    if (!m_view.keepAlive || !m_pace.due())
        return;
    m_view.keepAlive();
    m_pace.processed();
}

QString CopyRun::userFolderAt(int position) const
{
    if (position >= m_view.userFolderCount())
        throw AppError(copymessages::indexOutOfRange(position));
    return m_view.userFolder(position);
}

QString CopyRun::entryAt(int position) const
{
    if (position >= m_view.entryCount())
        throw AppError(copymessages::indexOutOfRange(position));
    return m_view.entry(position);
}
