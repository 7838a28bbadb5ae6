/*
 * Builds a separate window with a topic tree above a hint line. The hint is set anew from the
 * fixed text each time, so the note about the limit comes and goes without piling up.
 */
#include "ui/monitor/topics_window.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "core/monitor/topic_tree.h"
#include "ui/common/accessible_name.h"

namespace pelworth {

const QString TopicsWindow::HINT =
    "Double-click a topic, or press Return on it, to list only its messages from now on.";

TopicsWindow::TopicsWindow(QWidget* parent, TopicTreeModel* model) : QWidget(parent, Qt::Window) {
    setWindowTitle("Topics");
    setAccessibleName("Topics");
    auto* layout = new QVBoxLayout(this);
    tree = named(new QTreeView(this), "Topic Tree");
    // `setModel` does not take ownership; the parent makes the model go with the tree.
    model->setParent(tree);
    tree->setModel(model);
    // Spares the view measuring each row, which counts with very many topics.
    tree->setUniformRowHeights(true);
    tree->setAlternatingRowColors(true);
    // The last column takes the width left over, so the payload column gets none below.
    tree->header()->setStretchLastSection(true);
    tree->setColumnWidth(TopicTreeModel::TOPIC, 260);
    tree->setColumnWidth(TopicTreeModel::MESSAGES, 90);
    tree->setColumnWidth(TopicTreeModel::RATE, 130);
    tree->setColumnWidth(TopicTreeModel::LAST_TIME, 190);
    hint = named(new QLabel(HINT, this), "Topics Hint");
    hint->setTextFormat(Qt::PlainText);
    layout->addWidget(tree, 1);
    layout->addWidget(hint);
    resize(980, 480);
}

void TopicsWindow::show_hint(bool full) {
    hint->setText(full ? HINT + QString(" More topics were heard than the window lists (%1 "
                                        "levels); clearing the list starts it again.")
                                    .arg(TopicTree::MOST_LEVELS)
                       : HINT);
}

}  // namespace pelworth
