#pragma once

#include "FileOperations.h"

#include <QString>

#include <functional>

// What the copy run reads from and shows in the window. The lists are read by position at the
// moment a pair is handled, so that a list changed at a processing point is seen by the rest of
// the run.
struct CopyRunView
{
    std::function<int()> userFolderCount;
    std::function<QString(int)> userFolder; // called with positions below userFolderCount() only
    std::function<int()> entryCount;
    std::function<QString(int)> entry; // called with positions below entryCount() only
    std::function<void(const QString &)> setStatusText;
    std::function<void(int)> setBarMaximum;
    std::function<void(int)> setBarPosition;
    // The window processes its pending messages; may throw to end the run.
    std::function<void()> processPendingMessages;
};

// "Dateien kopieren": every copy-list entry into every user folder, user folder by user folder.
class CopyRun
{
public:
    CopyRun(CopyRunView view, FileOperations operations = FileOperations());

    // Runs to the end or throws the first error (AppError), which ends the run. The status text
    // keeps the last copy, the bar the last position set.
    void execute();

    // The bar's maximum for U user folders and F entries: the last position the run sets.
    static int barMaximum(int userFolders, int entries);

private:
    QString userFolderAt(int position) const;
    QString entryAt(int position) const;

    CopyRunView m_view;
    FileOperations m_operations;
};
