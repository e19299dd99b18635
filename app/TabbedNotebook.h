#pragma once

#include <QWidget>

class QStackedWidget;
class QTabBar;

// A notebook whose pages sit at a fixed inset below the tabs, so that every page has the
// designed client size whatever the style draws. Ctrl+Tab and Ctrl+PageDown show the next page,
// Ctrl+Shift+Tab and Ctrl+PageUp the previous one, wrapping around, wherever the focus is in the
// notebook's window.
class TabbedNotebook : public QWidget
{
    Q_OBJECT
public:
    explicit TabbedNotebook(QWidget *parent = nullptr);

    // Adds a page with its tab label and returns it.
    QWidget *addPage(const QString &label, const QString &objectName);

    QTabBar *tabBar() const { return m_tabs; }
    int currentIndex() const;
    void setCurrentIndex(int index);
    QWidget *page(int index) const;
    int count() const;
    // Shows the page `step` places after the current one (before it when negative), wrapping.
    void showPageAfter(int step);

    static constexpr int kTabHeight = 24;
    static constexpr int kFrame = 4;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
};
