/*
 * Builds a notebook widget from a tab bar and a stacked widget that it lays out and frames itself.
 * The tab bar's current index decides which page shows. Pages are added in pairs, one stack widget
 * and one tab, so an index means the same page in both. Resizing puts the tabs in a fixed strip
 * and the pages in the inset area below it. Painting draws the style's tab-widget frame around
 * that area, and window shortcuts step through the pages with wrap-around.
 */
#include "TabbedNotebook.h"

#include <QShortcut>
#include <QStackedWidget>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QTabBar>

TabbedNotebook::TabbedNotebook(QWidget *parent)
    : QWidget(parent), m_tabs(new QTabBar(this)), m_pages(new QStackedWidget(this))
{
    m_tabs->setObjectName(QStringLiteral("TabbedNotebook1Tabs"));
    // The tab bar's own base line is not drawn; the frame painted in paintEvent supplies the edge
    // under the tabs.
    m_tabs->setDrawBase(false);
    m_tabs->setFocusPolicy(Qt::StrongFocus);
    m_pages->setFrameShape(QFrame::NoFrame);
    // Every change of page, from a click or from setCurrentIndex, goes through the tab bar's
    // index, and this connection makes the stack follow it.
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    // Window shortcuts, so that they work also where a list box or a button has the focus. Shift+Tab
    // arrives as Backtab from the window system.
    auto *next = new QShortcut(this);
    next->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
    connect(next, &QShortcut::activated, this, [this] { showPageAfter(1); });
    auto *previous = new QShortcut(this);
    previous->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                       QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
    connect(previous, &QShortcut::activated, this, [this] { showPageAfter(-1); });
}

QWidget *TabbedNotebook::addPage(const QString &label, const QString &objectName)
{
    // The page has no parent until addWidget gives it to the stack, which then owns it.
    auto *page = new QWidget;
    page->setObjectName(objectName);
    // The page goes into the stack before its tab is added, so the stack already holds it when the
    // first tab's currentChanged arrives.
    m_pages->addWidget(page);
    m_tabs->addTab(label);
    return page;
}

int TabbedNotebook::currentIndex() const
{
    return m_tabs->currentIndex();
}

void TabbedNotebook::setCurrentIndex(int index)
{
    m_tabs->setCurrentIndex(index);
}

QWidget *TabbedNotebook::page(int index) const
{
    return m_pages->widget(index);
}

int TabbedNotebook::count() const
{
    return m_pages->count();
}

void TabbedNotebook::showPageAfter(int step)
{
    if (count() == 0)
        return;
    // The added count keeps the result from going negative, because C++ % keeps the sign of a
    // negative operand. For example, with 3 pages, index 0 and step -1: -1 % 3 is -1, plus 3 is 2,
    // and 2 % 3 is 2, the last page.
    setCurrentIndex(((currentIndex() + step) % count() + count()) % count());
}

void TabbedNotebook::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // At 400×300 the tabs get (4, 0, 392, 24) and the pages get (4, 24, 392, 272), whatever the
    // style's own margins are.
    m_tabs->setGeometry(kFrame, 0, width() - 2 * kFrame, kTabHeight);
    m_pages->setGeometry(kFrame, kTabHeight, width() - 2 * kFrame, height() - kTabHeight - kFrame);
}

void TabbedNotebook::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    // The frame starts one pixel above the bottom of the tab strip and is one pixel taller, so its
    // top edge overlaps the strip's bottom row.
    frame.rect = QRect(0, kTabHeight - 1, width(), height() - kTabHeight + 1);
    frame.tabBarSize = m_tabs->sizeHint();
    frame.tabBarRect = m_tabs->geometry();
    frame.shape = QTabBar::RoundedNorth;
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}
