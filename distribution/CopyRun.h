#pragma once

#include "AppError.h"
#include "FileOperations.h"
#include "OperationPulse.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A pair that could not be copied, and why.
struct CopyFailure
{
    QString entry;
    QString destination;
    QString message;
    QStringList items; // for a folder tree: each file or folder passed over, in listing order
};

// Thrown by a run with CopyRun::OnFailure::Stop in which folder trees failed: at its end, or
// with the error that ended it. The message names every failed pair, after that error.
class FailedPairs : public AppError
{
public:
    FailedPairs(QString message, std::optional<QString> endedBy)
        : AppError(std::move(message)), m_endedBy(std::move(endedBy))
    {
    }
    // The error that ended the run; none when the run went to its end.
    const std::optional<QString> &endedBy() const { return m_endedBy; }

private:
    std::optional<QString> m_endedBy;
};

// What the copy run reads from and shows in the window. The lists are read by position at the
// moment a pair is handled, so that a list changed at a processing point is seen by the rest of
// the run. All of it is called on the thread that runs the copy run.
struct CopyRunView
{
    std::function<int()> userFolderCount;
    std::function<QString(int)> userFolder; // called with positions below userFolderCount() only
    std::function<int()> entryCount;
    std::function<QString(int)> entry; // called with positions below entryCount() only
    std::function<void(const QString &)> setStatusText;
    std::function<void(int)> setBarMaximum;
    std::function<void(int)> setBarPosition;
    // Told of each pair that failed when the run goes on after failures; may be left empty.
    std::function<void(const CopyFailure &)> pairFailed;
};

// "Dateien kopieren": every copy-list entry into every user folder, user folder by user folder.
class CopyRun
{
public:
    enum class OnFailure {
        // The first failed check or file copy ends the run, as in the window; a folder tree
        // copied with failures is noted and the run goes on, and ends with an error naming them.
        Stop,
        GoOn, // every failed copy is noted and the run goes on with the next pair
    };

    // The run's fixed points are the start of each user folder and each pair, after which the
    // lists are read again; while one pair's copy takes long (a folder tree, a big file) the
    // pulse's whileWorking runs, and the lists are not read there. A stop asked for through the
    // pulse ends the run at its next point and leaves no file half-written. When the pulse keeps
    // its thread free, every file call of the run (checks, walks, folders made, copies) is made
    // on a thread of the run's own, and the calling thread only shows and processes.
    CopyRun(CopyRunView view, OperationPulse &pulse, FileOperations operations = FileOperations(),
            OnFailure onFailure = OnFailure::Stop);
    ~CopyRun();
    CopyRun(const CopyRun &) = delete;
    CopyRun &operator=(const CopyRun &) = delete;

    // Runs to the end or throws the first error (AppError), which ends the run. The status text
    // keeps the last copy, the bar the last position set. With OnFailure::GoOn a failed copy ends
    // only its own pair; a list position that went away still ends the run. With
    // OnFailure::Stop, folder trees copied with failures are named in the error that ends the
    // run, at its end or with the error that ended it.
    void execute();

    // The pairs that failed and did not end the run, in the order they were tried.
    const std::vector<CopyFailure> &failures() const { return m_failures; }

    // The bar's maximum for U user folders and F entries: the last position the run sets.
    static int barMaximum(int userFolders, int entries);

private:
    class FileThread;

    void copyPairs();
    // One pair on this thread: names its target, shows it, passes the pair's fixed point and
    // copies. Returns the copy's error (AppError); throws what ends the run there.
    std::exception_ptr copyPairHere(const QString &userFolder, const QString &entry,
                                    QString &target);
    // From the pair at position first on, one or more pairs of a user folder on the file
    // thread; returns how many ended.
    int copyPairsOnFileThread(int userFolder, int first, int entries, int &step);
    // A pair has ended with copyError (or none): its failure is noted or ends the run, and the
    // bar moves on.
    void endPair(const QString &entry, const QString &target, const std::exception_ptr &copyError,
                 int &step);
    // The most pairs handed to the file thread at once.
    static constexpr int kMostPairsHandedOut = 256;
    void noteFailure(const QString &entry, const QString &target, const AppError &error,
                     const QStringList &items);
    // The failed pairs in one message.
    QString failuresMessage() const;
    QString userFolderAt(int position) const;
    QString entryAt(int position) const;

    CopyRunView m_view;
    OperationPulse &m_pulse;
    FileOperations m_operations;
    OnFailure m_onFailure;
    std::vector<CopyFailure> m_failures;
    std::unique_ptr<FileThread> m_fileThread; // while a run keeps its thread free
};
