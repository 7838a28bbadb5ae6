#pragma once

#include <QLabel>
#include <QTreeView>
#include <QWidget>

#include "ui/monitor/topic_tree_model.h"

namespace pelworth {

// The "Topics" window: the tree of every topic heard, over a hint on how to choose one.
class TopicsWindow : public QWidget {
  public:
    // The hint says what choosing a level does; the window adds the tree's limit when it is full.
    static const QString HINT;

    TopicsWindow(QWidget* parent, TopicTreeModel* model);

    // The hint, with a note when more topics were heard than the tree lists.
    void show_hint(bool full);

    QTreeView* tree;
    QLabel* hint;
};

}  // namespace pelworth
