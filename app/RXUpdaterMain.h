#pragma once

#include "CodeSignature.h"
#include "DesktopOpen.h"
#include "ErrorDisplay.h"
#include "FileOpenDialog.h"
#include "HostFileSystem.h"
#include "IniFile.h"
#include "InstallerDownload.h"
#include "OperationPulse.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class HttpClient;
class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStatusBar;
class TabbedNotebook;
struct StoredList;

// What the window takes from its surroundings; tests replace each piece.
struct FormServices
{
    // The program file in Windows form: the error title is made from its name, and a settings
    // file beside it is the one used.
    QString programFile = hostfs::programFilePath();
    // The settings file and the read-only file of Download defaults, in Windows form; with no
    // settings file given, both are where settingslocation::locate finds them for programFile.
    QString settingsFile;
    QString systemSettingsFile;
    errordisplay::Display showError = errordisplay::showMessageBox;
    // Lets the window process its pending messages at an operation's fixed points.
    std::function<void()> processEvents;
    // Lets the window process its pending messages while one piece of work between two fixed
    // points takes long (a folder tree, a big file); the lists are not read there. Empty: the
    // same as processEvents.
    std::function<void()> keepAlive;
    // The pace of the copy run and the download: they process messages at most this often, so
    // that a status text per small file or per 32 KB block costs no painting each, and at least
    // this often (plus a few milliseconds) while a folder tree or a big file is being copied or
    // the server is waited for. Zero processes at every point.
    std::chrono::milliseconds processingInterval{25};
    // The clock of that pace, in milliseconds; empty for the system's steady clock.
    OperationPulse::Clock paceClock;
    // Runs the file dialog; tests script its answers.
    FileDialogRunner runFileDialog = runQtFileDialog;
    // The installer download: where it saves, how it checks and how it starts the installer.
    std::function<QString()> documentsFolder = hostfs::documentsFolder;
    std::function<void(QIODevice &installer, const SignaturePolicy &policy)> verifySignature =
            [](QIODevice &installer, const SignaturePolicy &policy) {
                verifyCodeSignature(installer, policy);
            };
    std::function<void(const QString &windowsPath)> startFile = desktop::openFile;
};

// The main window: lays out the controls and wires each click to its handler. The handlers stay
// thin; the work is done by the modules.
class TForm6 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm6(FormServices services = {}, QWidget *parent = nullptr);
    ~TForm6() override;

    // Fills both lists from the settings file and applies the start-up enabling rule.
    void FormCreate();

    // The full path of a chosen file, or "" when the dialog was cancelled. ACaption has no
    // effect: the dialog shows the platform's default title.
    QString GetFile(const QString &Filtername, const QString &Filtertyp, const QString &ACaption);
    // The folder part of a chosen file, or "" when the dialog was cancelled.
    QString GetFolder(const QString &Filtername, const QString &Filtertyp, const QString &ACaption);

    // The list commands: add through the file dialog or remove the selected entry, then save
    // the whole list; the user-folder commands then apply the user-folder enabling rule.
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button6Click();
    void Button5Click();

    // The settings file in use, in Windows form.
    const QString &settingsFileName() const { return inifn; }

    // The simple text of the status bar.
    QString statusText() const;
    void setStatusText(const QString &text);

    // "Dateien kopieren": the copy run over both lists.
    void Button1Click();

    TabbedNotebook *TabbedNotebook1;
    QLabel *Label1;
    QPushButton *Button7;
    QPushButton *Button1;
    QPushButton *Button8;
    QGroupBox *GroupBox2;
    QListWidget *ListBox1;
    QWidget *Panel1;
    QPushButton *Button2;
    QPushButton *Button3;
    QListWidget *ListBox2;
    QWidget *Panel2;
    QPushButton *Button4;
    QPushButton *Button6;
    QPushButton *Button5;
    QProgressBar *ProgressBar1;
    QStatusBar *StatusBar1;
    FileOpenDialog FileOpenDialog1;
    // The HTTP client of both download buttons, kept with its connection and cookies for the run.
    std::unique_ptr<HttpClient> IdHTTP1;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void setFocusOrder();

    // Runs a handler; an error it raises goes to the common error display.
    void dispatch(const std::function<void()> &handler);
    // Connects a button's click to a handler through the dispatcher.
    void onClick(QPushButton *button, void (TForm6::*handler)());

    // Runs a long operation unless one runs already (then the click is refused: returns false).
    bool runOperation(const std::function<void()> &operation);

    // The progress bar as the copy run drives it; a position beyond the maximum shows a full bar.
    void setBarMaximum(int maximum);
    void setBarPosition(int position);
    void Button7Click();
    void Button8Click();
    // Progress of IdHTTP1: the running total of body bytes.
    void IdHTTP1Work(qint64 workCount);
    void downloadInstaller(const QString &serverPath);

    // Button7 and Button1 are enabled exactly when the list text is not empty.
    void applyEnablingRule(const QString &listText);

    void appendEntry(QListWidget *list, const QString &entry);
    void removeSelectedEntry(QListWidget *list);
    // Saves the list box's entries to the settings file; returns the list text written.
    QString saveList(const QListWidget *list, const StoredList &stored);

    QStringList entries(const QListWidget *list) const;
    void fillList(QListWidget *list, const QString &listText);

    FormServices m_services;
    QString inifn;
    std::unique_ptr<IniFile> inif;
    std::unique_ptr<IniFile> m_systemSettings; // Download defaults; null when there are none
    installerdownload::DownloadSettings m_downloadSettings;
    bool m_operationRunning = false;
    // The running operation's pace; a close request asks it to stop.
    OperationPulse m_pulse;
};
