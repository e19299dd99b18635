#pragma once

#include "FileOperations.h"

#include <QString>

#include <functional>
#include <vector>

// A pair that could not be copied, and why.
struct CopyFailure
{
    QString entry;
    QString destination;
    QString message;
};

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
    // Told of each pair that failed when the run goes on after failures; may be left empty.
    std::function<void(const CopyFailure &)> pairFailed;
};

// "Dateien kopieren": every copy-list entry into every user folder, user folder by user folder.
class CopyRun
{
public:
    enum class OnFailure {
        Stop,  // the first failed copy ends the run, as in the window
        GoOn,  // a failed copy is noted and the run goes on with the next pair
    };

    CopyRun(CopyRunView view, FileOperations operations = FileOperations(),
            OnFailure onFailure = OnFailure::Stop);

    // Runs to the end or throws the first error (AppError), which ends the run. The status text
    // keeps the last copy, the bar the last position set. With OnFailure::GoOn a failed copy ends
    // only its own pair; a list position that went away still ends the run.
    void execute();

    // The pairs that failed with OnFailure::GoOn, in the order they were tried.
    const std::vector<CopyFailure> &failures() const { return m_failures; }

    // The bar's maximum for U user folders and F entries: the last position the run sets.
    static int barMaximum(int userFolders, int entries);

private:
    QString userFolderAt(int position) const;
    QString entryAt(int position) const;

    CopyRunView m_view;
    FileOperations m_operations;
    OnFailure m_onFailure;
    std::vector<CopyFailure> m_failures;
};
