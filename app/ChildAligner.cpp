/*
 * Lays out a parent's children by alignment. The constructor hooks the parent's resize events, and
 * each resize reruns arrange. add records a child and arranges at once. arrange first stacks top
 * and bottom children inward from the padded rectangle, then gives each client child whatever
 * rectangle is left.
 */
#include "ChildAligner.h"

#include <QEvent>
#include <QWidget>

ChildAligner::ChildAligner(QWidget *parent, QMargins padding)
    : QObject(parent), m_parent(parent), m_padding(padding)
{
    parent->installEventFilter(this);
}

void ChildAligner::add(QWidget *child, Align align, int designedHeight)
{
    m_items.push_back({child, align, designedHeight});
    arrange();
}

bool ChildAligner::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parent && event->type() == QEvent::Resize)
        arrange();
    return QObject::eventFilter(watched, event);
}

void ChildAligner::arrange()
{
    // The rectangle still free, shrunk by each top or bottom child in the order they were added.
    QRect free = m_parent->rect().marginsRemoved(m_padding);
    for (const Item &item : m_items) {
        switch (item.align) {
        case Align::Top:
            item.widget->setGeometry(free.left(), free.top(), free.width(), item.height);
            free.setTop(free.top() + item.height);
            break;
        case Align::Bottom:
            // bottom() is the last pixel row. For rows 0..467 and a height of 19, the child takes
            // rows 449..467 and the free bottom becomes 448.
            item.widget->setGeometry(free.left(), free.bottom() + 1 - item.height, free.width(),
                                     item.height);
            free.setBottom(free.bottom() - item.height);
            break;
        case Align::Client:
            break;
        }
    }
    // Client children are placed in a second pass, so one added before a top or bottom child still
    // gets only the space left after every edge child.
    for (const Item &item : m_items) {
        if (item.align == Align::Client)
            item.widget->setGeometry(free);
    }
}
