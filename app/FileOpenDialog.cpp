#include "FileOpenDialog.h"

#include "HostFileSystem.h"

#include <QFileDialog>
#include <QLineEdit>

std::optional<QString> runQtFileDialog(QWidget *owner, const FileDialogRequest &request)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // "*.*" means every file to Windows users; on other hosts it would hide names without a dot.
    const QString mask = request.filterMask == QLatin1String("*.*") ? QStringLiteral("*")
                                                                     : request.filterMask;
    dialog.setNameFilter(request.filterName + QStringLiteral(" (") + mask + u')');
    if (!request.fileName.isEmpty()) {
        const QString host = hostfs::toHost(request.fileName);
        const QString path = host.isEmpty() ? request.fileName : host;
        dialog.selectFile(path);
        // selectFile opens the path's folder but leaves only the name in the name box; the box
        // shows the whole path, so that confirming at once picks the same file again.
        if (auto *nameBox = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            nameBox->setText(path);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

FileOpenDialog::FileOpenDialog(FileDialogRunner runner)
    : m_runner(std::move(runner))
{
}

std::optional<QString> FileOpenDialog::execute(QWidget *owner, const QString &filterName,
                                               const QString &filterMask)
{
    m_fileTypes = {{filterName, filterMask}};
    const std::optional<QString> chosen = m_runner(owner, {filterName, filterMask, m_fileName});
    if (!chosen)
        return std::nullopt;
    if (chosen->isEmpty())
        return QString();
    // Host paths never reach a list, the settings file or a message.
    m_fileName = hostfs::fromHost(*chosen);
    return m_fileName;
}
