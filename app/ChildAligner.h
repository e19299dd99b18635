#pragma once

#include <QMargins>
#include <QObject>

#include <vector>

class QWidget;

enum class Align { Top, Bottom, Client };

// Places aligned children as the window designer does: a top or bottom child sticks to its edge
// with its designed height, in the order added; the client child fills what is left. The padding
// is the part of the parent that no child covers (a group box's frame and title).
class ChildAligner : public QObject
{
public:
    explicit ChildAligner(QWidget *parent, QMargins padding = {});

    void add(QWidget *child, Align align, int designedHeight = 0);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrange();

    struct Item
    {
        QWidget *widget;
        Align align;
        int height;
    };
    QWidget *m_parent;
    QMargins m_padding;
    std::vector<Item> m_items;
};
