/*
 * Builds and drives the updater's main window. createControls lays out three tab pages, a progress
 * bar and a status bar with ChildAligner. Every button click goes through dispatch, which turns a
 * thrown error into the common error display and a cancellation into a close. FormCreate, also run
 * through dispatch, finds the settings file, fills both lists from it and reads the download
 * settings. The copy run and the downloads go through runOperation, which allows one at a time and
 * shares m_pulse with them, so a close during a run asks it to stop instead of closing.
 */
#include "RXUpdaterMain.h"

#include "AppError.h"
#include "ChildAligner.h"
#include "CopyRun.h"
#include "HttpClient.h"
#include "ListCodec.h"
#include "ListCommands.h"
#include "SettingsLocation.h"
#include "SettingsRead.h"
#include "StoredLists.h"
#include "TabbedNotebook.h"
#include "WinError.h"
#include "WinPath.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabBar>

#include <algorithm>
#include <new>

namespace {

// The caption of both dialogs that add to the copy list.
QString chooseFolderCaption() { return QStringLiteral("Verzeichnis wählen"); }

QString settingsFileText(const QString &file)
{
    return QStringLiteral("Einstellungsdatei: %1").arg(file);
}

// Sets the object name and returns the same pointer, so creating and naming a widget fits in one
// expression.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Enter and keypad Enter press a focused button, as Space does. Qt does this only for the
// auto-default buttons of dialogs, which some styles draw with a default frame.
class EnterPressesButton : public QObject
{
public:
    // The filter is a child of the button, so it is deleted together with the button.
    explicit EnterPressesButton(QAbstractButton *button) : QObject(button), m_button(button)
    {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Only the keypad flag is masked out: keypad Enter counts, while Ctrl+Enter or
            // Shift+Enter reach the button unchanged.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                m_button->click();
                // Returning true consumes the key, so the button does not also handle it.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton *m_button;
};

QPushButton *button(QWidget *parent, const char *name, const QString &caption, QRect geometry)
{
    auto *b = named(new QPushButton(caption, parent), name);
    b->setGeometry(geometry);
    // Every button made here gets the Enter filter.
    new EnterPressesButton(b);
    return b;
}

QListWidget *listBox(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *list = named(new QListWidget(parent), name);
    list->setAccessibleName(accessibleName);
    // With single selection, removeSelectedEntry's first selected item is the only one.
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Entries stay in the order added, which is the order entries() saves.
    list->setSortingEnabled(false);
    return list;
}

QFont tahoma(int pixelHeight)
{
    QFont font(QStringLiteral("Tahoma"));
    // Pixel sizes keep the captions the same height whatever the screen's point scaling.
    font.setPixelSize(pixelHeight);
    return font;
}

// A plain top-level widget is announced to screen readers as a filler; the main window is a
// window, named by its caption.
QAccessibleInterface *mainWindowAccessible(const QString &className, QObject *object)
{
    // Other classes get nullptr, which leaves them to Qt's other factories.
    if (className == QLatin1String(TForm6::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

FormServices withDefaults(FormServices services)
{
    // An empty processEvents becomes QCoreApplication::processEvents. keepAlive then copies
    // whatever processEvents became, so a test that sets only processEvents gets it for both.
    if (!services.processEvents)
        services.processEvents = [] { QCoreApplication::processEvents(); };
    if (!services.keepAlive)
        services.keepAlive = services.processEvents;
    return services;
}

} // namespace

// Members initialise in declaration order: FileOpenDialog1 comes before m_services, so it copies
// runFileDialog from services before the move, and m_pulse comes after, so it sees the defaults
// filled in.
TForm6::TForm6(FormServices services, QWidget *parent)
    : QWidget(parent),
      FileOpenDialog1(services.runFileDialog),
      m_services(withDefaults(std::move(services))),
      // The window keeps its thread for its messages: file work goes to threads of its own.
      m_pulse(m_services.processingInterval,
              {m_services.processEvents, m_services.keepAlive, true}, m_services.paceClock)
{
    // Once per process; the factory serves every window of this class.
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(mainWindowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleFactoryInstalled);
    setObjectName(QStringLiteral("Form6"));
    createControls();
    setFocusOrder();
    onClick(Button1, &TForm6::Button1Click);
    onClick(Button2, &TForm6::Button2Click);
    onClick(Button3, &TForm6::Button3Click);
    onClick(Button4, &TForm6::Button4Click);
    onClick(Button6, &TForm6::Button6Click);
    onClick(Button5, &TForm6::Button5Click);
    onClick(Button7, &TForm6::Button7Click);
    onClick(Button8, &TForm6::Button8Click);
    // Run through dispatch, a settings error at start shows the error box instead of leaving the
    // constructor as an exception.
    dispatch([this] { FormCreate(); });
}

TForm6::~TForm6() = default;

void TForm6::createControls()
{
    setWindowTitle(QStringLiteral("TALVEK RX Update"));
    setFont(tahoma(13));
    QPalette palette = this->palette();
    // The window background takes the button colour.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
    setAutoFillBackground(true);

    auto *windowAligner = new ChildAligner(this);

    TabbedNotebook1 = named(new TabbedNotebook(this), "TabbedNotebook1");
    TabbedNotebook1->tabBar()->setFont(tahoma(11));
    QPalette tabPalette = TabbedNotebook1->tabBar()->palette();
    // Tab captions use the button text colour so they match the buttons' captions.
    tabPalette.setColor(QPalette::WindowText, tabPalette.color(QPalette::ButtonText));
    TabbedNotebook1->tabBar()->setPalette(tabPalette);

    QWidget *page1 = TabbedNotebook1->addPage(QStringLiteral("Update herunterladen"),
                                              QStringLiteral("Page1"));
    Label1 = named(new QLabel(QStringLiteral("Stellen Sie sicher, daß alle Talvek geschlossen "
                                             "sind. Erst dann dürfen sie mit dem UPDATE beginnen."),
                              page1),
                   "Label1");
    Label1->setWordWrap(true);
    // The label is as high as its wrapped text needs at a width of 375.
    Label1->setGeometry(11, 23, 375, Label1->heightForWidth(375));
    Button7 = button(page1, "Button7", QStringLiteral("Update herunterladen"), {11, 93, 300, 65});
    Button1 = button(page1, "Button1", QStringLiteral("Dateien kopieren"), {11, 176, 300, 65});
    Button8 = button(page1, "Button8", QStringLiteral("Grafiken für RX laden"), {11, 264, 300, 65});

    QWidget *page2 = TabbedNotebook1->addPage(QStringLiteral("Pfade"), QStringLiteral("Page2"));
    GroupBox2 = named(new QGroupBox(QStringLiteral("User TALVEK 7 Verzeichnisse"), page2),
                      "GroupBox2");
    ListBox1 = listBox(GroupBox2, "ListBox1", QStringLiteral("User TALVEK 7 Verzeichnisse"));
    Panel1 = named(new QWidget(GroupBox2), "Panel1");
    Button2 = button(Panel1, "Button2", QStringLiteral("user hinzufügen"), {24, 25, 138, 25});
    Button3 = button(Panel1, "Button3", QStringLiteral("ausgewählten user entfernen"),
                     {176, 24, 185, 25});
    (new ChildAligner(page2))->add(GroupBox2, Align::Client);
    // The margins keep the list and panel off the group box's frame and title.
    auto *groupAligner = new ChildAligner(GroupBox2, QMargins(2, 18, 2, 2));
    groupAligner->add(ListBox1, Align::Client);
    // Panel1 is added after ListBox1 but still takes the top 55 pixels, because client children
    // are placed last. The list fills what is below.
    groupAligner->add(Panel1, Align::Top, 55);

    QWidget *page3 = TabbedNotebook1->addPage(QStringLiteral("zu kopierende Dateien"),
                                              QStringLiteral("Page3"));
    ListBox2 = listBox(page3, "ListBox2", QStringLiteral("zu kopierende Dateien"));
    Panel2 = named(new QWidget(page3), "Panel2");
    Button4 = button(Panel2, "Button4", QStringLiteral("Datei hinzufügen"), {11, 20, 137, 25});
    Button6 = button(Panel2, "Button6", QStringLiteral("Verzeichnis hinzufügen"), {154, 20, 167, 25});
    Button5 = button(Panel2, "Button5", QStringLiteral("ausgewählte Datei entfernen"),
                     {327, 17, 178, 25});
    auto *page3Aligner = new ChildAligner(page3);
    page3Aligner->add(ListBox2, Align::Client);
    page3Aligner->add(Panel2, Align::Top, 48);

    IdHTTP1 = std::make_unique<HttpClient>();
    // onWork receives the running total of body bytes, which IdHTTP1Work turns into the status
    // text.
    IdHTTP1->onWork = [this](qint64 workCount) { IdHTTP1Work(workCount); };
    // While the server keeps the client waiting, the window stays alive and can be closed.
    IdHTTP1->pulse = &m_pulse;

    ProgressBar1 = named(new QProgressBar(this), "ProgressBar1");
    // Starts as 0..100 until the copy run sets its own maximum through setBarMaximum.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Fortschritt"));

    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    // The status bar shows one simple text; its one 50-pixel panel is never shown in that mode.
    auto *hiddenPanel = named(new QLabel(StatusBar1), "StatusBar1Panel0");
    hiddenPanel->setFixedWidth(50);
    hiddenPanel->hide();

    // Bottom-aligned controls stack upwards in the order added: the status bar is the lowest.
    windowAligner->add(TabbedNotebook1, Align::Client);
    // In a window 468 pixels high, the status bar takes rows 449..467 and the progress bar rows
    // 442..448, and the notebook gets rows 0..441.
    windowAligner->add(StatusBar1, Align::Bottom, 19);
    windowAligner->add(ProgressBar1, Align::Bottom, 7);

    TabbedNotebook1->setCurrentIndex(0);
    resize(541, 468);
}

void TForm6::setFocusOrder()
{
    const QList<QWidget *> chain = {TabbedNotebook1->tabBar(), Button7, Button1, Button8,
                                    ListBox1, Button2, Button3,
                                    ListBox2, Button4, Button6, Button5};
    // Each widget is linked to the next; the loop stops one short so the last has no successor.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        setTabOrder(chain[i], chain[i + 1]);
}

void TForm6::FormCreate()
{
    settingslocation::Location location;
    // A settings file given by the caller replaces the search, and only then is systemSettingsFile
    // used.
    if (m_services.settingsFile.isEmpty()) {
        location = settingslocation::locate(m_services.programFile);
    } else {
        location.file = m_services.settingsFile;
        location.systemFile = m_services.systemSettingsFile;
    }
    inifn = location.file;
    inif = std::make_unique<IniFile>(inifn);
    if (!location.systemFile.isEmpty())
        m_systemSettings = std::make_unique<IniFile>(location.systemFile);
    // Which file holds the lists is not obvious outside the program's own folder: the status bar
    // says it, and says it at once when there is no file yet.
    const QString shownFile = settingsFileText(inifn);
    StatusBar1->setToolTip(shownFile);
    // The file name goes into the status text only when the file was not read, for example when it
    // does not exist yet.
    if (settingsfile::read(inifn).outcome != settingsfile::ReadResult::Outcome::Read)
        setStatusText(shownFile);
    fillList(ListBox1, storedlists::readText(*inif, storedlists::userFolders));
    const QString copyListText = storedlists::readText(*inif, storedlists::copyList);
    fillList(ListBox2, copyListText);
    // At start the enabling rule is fed the copy list's stored text.
    applyEnablingRule(copyListText);
    // m_systemSettings may be null, in which case only the user settings file is passed.
    m_downloadSettings = installerdownload::readSettings(*inif, m_systemSettings.get());
}

QString TForm6::GetFile(const QString &Filtername, const QString &Filtertyp, const QString &ACaption)
{
    Q_UNUSED(ACaption);
    // A cancelled dialog (nullopt) and an empty chosen path both give "".
    return FileOpenDialog1.execute(this, Filtername, Filtertyp).value_or(QString());
}

QString TForm6::GetFolder(const QString &Filtername, const QString &Filtertyp, const QString &ACaption)
{
    // The user picks any file in the wanted folder, and only the folder part of that file's path
    // is kept.
    return winpath::folderPart(GetFile(Filtername, Filtertyp, ACaption));
}

void TForm6::Button2Click()
{
    // A cancelled dialog gives "", which appendEntry ignores, but the list is still saved.
    appendEntry(ListBox1, GetFolder(QStringLiteral("Talvek"), QStringLiteral("*.accde"), QString()));
    // The enabling rule is fed the text that saveList wrote for the user-folder list.
    applyEnablingRule(saveList(ListBox1, storedlists::userFolders));
}

void TForm6::Button3Click()
{
    removeSelectedEntry(ListBox1);
    applyEnablingRule(saveList(ListBox1, storedlists::userFolders));
}

void TForm6::Button4Click()
{
    appendEntry(ListBox2, GetFile(QStringLiteral("Alle Dateien"), QStringLiteral("*.*"),
                                  chooseFolderCaption()));
    saveList(ListBox2, storedlists::copyList);
}

void TForm6::Button6Click()
{
    appendEntry(ListBox2, GetFolder(QStringLiteral("Beliebige Datei im Verzeichnis"),
                                    QStringLiteral("*.*"), chooseFolderCaption()));
    saveList(ListBox2, storedlists::copyList);
}

void TForm6::Button5Click()
{
    removeSelectedEntry(ListBox2);
    saveList(ListBox2, storedlists::copyList);
}

QString TForm6::statusText() const
{
    return StatusBar1->currentMessage();
}

void TForm6::setStatusText(const QString &text)
{
    StatusBar1->showMessage(text);
}

void TForm6::Button1Click()
{
    runOperation([this] {
        // The view reads both list boxes live, by position, each time the run asks.
        CopyRunView view;
        view.userFolderCount = [this] { return ListBox1->count(); };
        view.userFolder = [this](int position) { return ListBox1->item(position)->text(); };
        view.entryCount = [this] { return ListBox2->count(); };
        view.entry = [this](int position) { return ListBox2->item(position)->text(); };
        view.setStatusText = [this](const QString &text) { setStatusText(text); };
        view.setBarMaximum = [this](int maximum) { setBarMaximum(maximum); };
        view.setBarPosition = [this](int position) { setBarPosition(position); };
        // The run shares m_pulse, so a close request made while it processes messages reaches it.
        CopyRun(std::move(view), m_pulse).execute();
    });
}

void TForm6::setBarMaximum(int maximum)
{
    // Qt animates a bar whose range is empty; a run without user folders shows an empty bar.
    const int position = std::clamp(ProgressBar1->value(), 0, maximum);
    ProgressBar1->setRange(0, std::max(maximum, 1));
    ProgressBar1->setValue(position);
}

void TForm6::setBarPosition(int position)
{
    // A position above the maximum is shown as a full bar; a negative one as an empty bar.
    ProgressBar1->setValue(std::clamp(position, 0, ProgressBar1->maximum()));
}

void TForm6::closeEvent(QCloseEvent *event)
{
    if (m_operationRunning) {
        // The operation ends at its next processing point; the window closes after it.
        m_pulse.requestStop();
        // Ignoring the event keeps the window open until the operation has ended.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm6::dispatch(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const OperationCancelled &) {
        close();
    } catch (const std::exception &error) {
        // Any other std::exception is shown with a title made from the program file's name and the
        // message with a final period added.
        m_services.showError(this, errordisplay::title(m_services.programFile),
                             errordisplay::text(messageOf(error)));
    }
}

void TForm6::onClick(QPushButton *button, void (TForm6::*handler)())
{
    // Each click runs its handler through dispatch, so no handler's exception escapes into Qt's
    // event loop.
    connect(button, &QPushButton::clicked, this, [this, handler] { dispatch([this, handler] {
                (this->*handler)();
            }); });
}

bool TForm6::runOperation(const std::function<void()> &operation)
{
    if (m_operationRunning) {
        // A click that arrives while messages are processed during a running operation is refused
        // with a beep.
        QApplication::beep();
        return false;
    }
    m_operationRunning = true;
    m_pulse.start();
    // The guard clears the flag on every exit, including an exception, so a failed run leaves the
    // buttons usable.
    const auto reset = qScopeGuard([this] { m_operationRunning = false; });
    operation();
    return true;
}

void TForm6::Button7Click()
{
    downloadInstaller(installerdownload::updatePath());
}

void TForm6::Button8Click()
{
    downloadInstaller(installerdownload::servicePackPath());
}

void TForm6::downloadInstaller(const QString &serverPath)
{
    // Capturing by reference is enough because runOperation calls the operation before it returns.
    runOperation([&] {
        // The status callback, documents folder, signature check and installer start come from the
        // services, so tests can replace each one.
        installerdownload::run(*IdHTTP1, m_downloadSettings, serverPath,
                               {[this](const QString &text) { setStatusText(text); },
                                m_services.documentsFolder, m_services.verifySignature,
                                m_services.startFile});
    });
}

void TForm6::IdHTTP1Work(qint64 workCount)
{
    setStatusText(installerdownload::progressText(workCount));
    // The text of every block is set; painting it is left to the next processing when the last
    // one was moments ago.
    m_pulse.fixedPoint();
}

void TForm6::applyEnablingRule(const QString &listText)
{
    // Both buttons follow the same text: an empty list text disables both.
    Button7->setEnabled(!listText.isEmpty());
    Button1->setEnabled(!listText.isEmpty());
}

void TForm6::appendEntry(QListWidget *list, const QString &entry)
{
    // An empty entry comes from a cancelled dialog and adds nothing.
    if (entry.isEmpty())
        return;
    // The check runs before addItem, so an entry it rejects by throwing never reaches the list.
    listcommands::checkStorable(entry);
    list->addItem(entry);
}

void TForm6::removeSelectedEntry(QListWidget *list)
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    // Without a current entry the view neither selects the next entry, which a second click would
    // remove, nor scrolls to it.
    list->selectionModel()->clear();
    // takeItem hands the item over to the caller, and deleting it frees it.
    delete list->takeItem(list->row(selected.constFirst()));
}

QString TForm6::saveList(const QListWidget *list, const StoredList &stored)
{
    // A first save below the user's configuration folder makes that folder; a failure is
    // reported by the save, which names the file.
    settingslocation::prepareFolder(inifn);
    return storedlists::save(*inif, stored, entries(list));
}

QStringList TForm6::entries(const QListWidget *list) const
{
    QStringList result;
    // The list's size is known, so the result is sized once up front.
    result.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

void TForm6::fillList(QListWidget *list, const QString &listText)
{
    // Clearing first means a refill replaces the entries instead of adding to them.
    list->clear();
    list->addItems(listcodec::decode(listText));
}
