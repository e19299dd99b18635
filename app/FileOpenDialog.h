#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// What the file dialog opens with: its one file type and the text of its file-name box.
struct FileDialogRequest
{
    QString filterName;
    QString filterMask;
    QString fileName; // Windows form
};

// Runs the dialog modally: the chosen path as the host gives it, or nullopt when cancelled.
// Tests put a script in place of the real dialog.
using FileDialogRunner =
    std::function<std::optional<QString>(QWidget *owner, const FileDialogRequest &request)>;

// The real dialog: exactly one item, a typed name accepted even if nothing of that name exists,
// the platform's default title, the one file type preselected.
std::optional<QString> runQtFileDialog(QWidget *owner, const FileDialogRequest &request);

// The window's file-open dialog. It keeps the path confirmed in its last successful use of this
// run and opens the next use with it.
class FileOpenDialog
{
public:
    struct FileType
    {
        QString name;
        QString mask;
    };

    explicit FileOpenDialog(FileDialogRunner runner);

    // Replaces the file types by one and runs the dialog; the chosen path in Windows form, or
    // nullopt when cancelled.
    std::optional<QString> execute(QWidget *owner, const QString &filterName,
                                   const QString &filterMask);

    const QList<FileType> &fileTypes() const { return m_fileTypes; }
    const QString &fileName() const { return m_fileName; }

private:
    FileDialogRunner m_runner;
    QList<FileType> m_fileTypes{{QStringLiteral("Talvek"), QStringLiteral("talvek.accde")}};
    QString m_fileName;
};
