#pragma once

#include <QAbstractItemModel>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/monitor/topic_tree.h"
#include "core/store/message_store.h"

namespace pelworth {

// The "Topics" window's rows: the topic tree's levels with their counts, rates and latest message.
// The hierarchy is mirrored here at each refresh, so that laying out a hundred thousand rows takes
// no lock that the dispatch thread holds; a level's children are shown once the view opens it (the
// root's from the start), so that a refresh tells the view only about the levels it shows.
class TopicTreeModel : public QAbstractItemModel {
  public:
    enum Column { TOPIC, MESSAGES, RATE, LAST_TIME, LAST_PAYLOAD, COLUMNS };

    TopicTreeModel(const TopicTree& tree, const MessageStore& store, QObject* parent);

    QModelIndex index(int row, int column, const QModelIndex& parent) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    bool hasChildren(const QModelIndex& parent) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds the topics heard since the last refresh under the levels on show; starts afresh after
    // the tree was cleared. Every row's numbers may have changed: a view repaints what it shows
    // (telling it of a hundred thousand changed rows costs it a walk over all of them).
    void refresh();
    // The topic filter that chooses a row's level, and its topic.
    std::string filter_of(const QModelIndex& index) const;
    std::string topic_of(const QModelIndex& index) const;
    // Whether the tree left topics out for want of levels.
    bool full() const { return full_; }

  private:
    // Small and of fixed size, so that mirroring a hundred thousand levels allocates nothing
    // for each.
    struct Mirrored {
        TopicTree::Level parent = TopicTree::ROOT;
        std::uint32_t row = 0;       // among its parent's children
        std::uint32_t children = 0;  // known
        std::uint32_t shown = 0;     // of its children, those the view was told of
        // Its children in order, as a chain, so that opening a level walks its own children only.
        TopicTree::Level first_child = TopicTree::ROOT;
        TopicTree::Level last_child = TopicTree::ROOT;
        TopicTree::Level next_sibling = TopicTree::ROOT;
    };
    // A level whose children are on show, with all that are known of them.
    struct Opened {
        TopicTree::Level level;
        std::vector<TopicTree::Level> children;
    };

    TopicTree::Level level_of(const QModelIndex& index) const;
    QModelIndex index_of(TopicTree::Level level) const;
    void mirror(const std::vector<TopicTree::Level>& parents);
    // Its place in `opened_`, after putting it there when it was not.
    std::size_t open(TopicTree::Level level);
    void show_children(std::size_t opened);
    QString payload_of(const TopicTree::Summary& summary) const;
    // Read once a refresh: a repaint asks for each cell, and each reading takes the lock that the
    // dispatch thread takes for every message.
    const TopicTree::Summary& summary_of(TopicTree::Level level) const;

    const TopicTree& tree_;
    const MessageStore& store_;
    std::uint64_t generation_ = 0;
    bool full_ = false;
    bool inserting_ = false;        // between beginInsertRows and endInsertRows
    std::vector<Mirrored> levels_;  // by level; the root first
    std::vector<Opened> opened_;    // the root first
    // A level's place in `opened_`, for the levels in it.
    std::unordered_map<TopicTree::Level, std::size_t> opened_at_;
    // Rates are read against the time of the latest refresh, so that one repaint agrees.
    TopicTree::Clock::time_point now_;
    mutable std::unordered_map<TopicTree::Level, TopicTree::Summary> summaries_;
};

}  // namespace pelworth
