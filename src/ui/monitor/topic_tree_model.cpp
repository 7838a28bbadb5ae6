/*
 * Serves the topic hierarchy to a Qt tree view from its own copy of the structure. `refresh` asks
 * the tree for the levels added since the last call, `mirror` links them into `levels_`, and
 * `show_children` announces the new rows of opened levels. Row and parent questions are answered
 * from that copy, while cell contents come from summaries cached until the next refresh. A level's
 * number is both its place in `levels_` and the internal id of its model indexes.
 */
#include "ui/monitor/topic_tree_model.h"

#include <QDateTime>
#include <QFont>
#include <QTextDocument>
#include <algorithm>

namespace pelworth {

namespace {

// A payload's part that the column shows: one line, cut well before it would need scrolling.
constexpr std::size_t PAYLOAD_BYTES = 200;
constexpr int PAYLOAD_CHARACTERS = 160;

}  // namespace

TopicTreeModel::TopicTreeModel(const TopicTree& tree, const MessageStore& store, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), store_(store), levels_(1) {
    // The root must be opened before the first refresh, which announces rows for the levels in
    // `opened_` alone.
    open(TopicTree::ROOT);
    refresh();
}

TopicTree::Level TopicTreeModel::level_of(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TopicTree::Level>(index.internalId()) : TopicTree::ROOT;
}

// Column 0, since Qt hangs child rows on the first column. The root has no row and is the invalid
// index.
QModelIndex TopicTreeModel::index_of(TopicTree::Level level) const {
    if (level == TopicTree::ROOT) return {};
    return createIndex(static_cast<int>(levels_[level].row), 0, level);
}

QModelIndex TopicTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const TopicTree::Level above = level_of(parent);
    // Bounded by `shown`, not `children`: a row that is known but not yet announced must not get
    // an index.
    if (row < 0 || static_cast<std::uint32_t>(row) >= levels_[above].shown || column < 0 ||
        column >= COLUMNS)
        return {};
    // A level has rows shown only once it is opened.
    const Opened& opened = opened_[opened_at_.at(above)];
    return createIndex(row, column, opened.children[static_cast<std::size_t>(row)]);
}

QModelIndex TopicTreeModel::parent(const QModelIndex& index) const {
    const TopicTree::Level level = level_of(index);
    return level == TopicTree::ROOT ? QModelIndex() : index_of(levels_[level].parent);
}

int TopicTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(levels_[level_of(parent)].shown);
}

int TopicTreeModel::columnCount(const QModelIndex&) const { return COLUMNS; }

// Goes by `children`, so that the view offers to expand a level whose `rowCount` is still 0
// because it was never opened.
bool TopicTreeModel::hasChildren(const QModelIndex& parent) const {
    return parent.column() <= 0 && levels_[level_of(parent)].children > 0;
}

bool TopicTreeModel::canFetchMore(const QModelIndex& parent) const {
    if (parent.column() > 0 || inserting_) return false;
    const Mirrored& level = levels_[level_of(parent)];
    return level.children > level.shown;
}

void TopicTreeModel::fetchMore(const QModelIndex& parent) {
    if (parent.column() > 0) return;
    show_children(open(level_of(parent)));
}

// Gives a place and not a reference, because opening another level can move the elements of
// `opened_`. The chain ends at `ROOT`, which can serve as the end mark because the root is
// nobody's child.
std::size_t TopicTreeModel::open(TopicTree::Level level) {
    if (const auto found = opened_at_.find(level); found != opened_at_.end()) return found->second;
    Opened& opened = opened_.emplace_back(Opened{level, {}});
    opened.children.reserve(levels_[level].children);
    for (TopicTree::Level child = levels_[level].first_child; child != TopicTree::ROOT;
         child = levels_[child].next_sibling)
        opened.children.push_back(child);
    return opened_at_[level] = opened_.size() - 1;
}

// Each entry names the parent of the next new level, and a parent must come before its children.
// With three levels held, the parents {0, 3} make level 3 under the root and level 4 under level
// 3.
void TopicTreeModel::mirror(const std::vector<TopicTree::Level>& parents) {
    levels_.reserve(levels_.size() + parents.size());
    for (const TopicTree::Level parent : parents) {
        const auto level = static_cast<TopicTree::Level>(levels_.size());
        // The count before the increment is the new row: the third child of a level gets row 2.
        levels_.push_back({.parent = parent, .row = levels_[parent].children++});
        Mirrored& above = levels_[parent];
        (above.first_child == TopicTree::ROOT ? above.first_child
                                              : levels_[above.last_child].next_sibling) = level;
        above.last_child = level;
        // An opened level's list must keep up with the chain. A level not yet opened needs nothing
        // here, as `open` will walk its chain. `shown` stays behind until `show_children`
        // announces the rows.
        if (const auto opened = opened_at_.find(parent); opened != opened_at_.end())
            opened_[opened->second].children.push_back(level);
    }
}

void TopicTreeModel::show_children(std::size_t opened) {
    // A view may ask for more rows while it hears of these: they are the same rows, announced
    // once.
    if (inserting_) return;
    // Copied, because the view may open further levels during the insertion and so move the entry
    // in `opened_`.
    const TopicTree::Level level = opened_[opened].level;
    if (levels_[level].children <= levels_[level].shown) return;
    inserting_ = true;
    // Both ends are inclusive: with 3 rows shown and 5 known, rows 3 to 4 are announced.
    beginInsertRows(index_of(level), static_cast<int>(levels_[level].shown),
                    static_cast<int>(levels_[level].children - 1));
    // Raised between the two calls, so that `rowCount` already gives the new number when the view
    // hears that the rows are in.
    levels_[level].shown = levels_[level].children;
    endInsertRows();
    inserting_ = false;
}

// The reference stays good while other summaries are added, as an `unordered_map` does not move
// its elements, but ends with the `clear` in `refresh`.
const TopicTree::Summary& TopicTreeModel::summary_of(TopicTree::Level level) const {
    auto found = summaries_.find(level);
    if (found == summaries_.end())
        found = summaries_.emplace(level, tree_.summary(level, now_)).first;
    return found->second;
}

void TopicTreeModel::refresh() {
    now_ = TopicTree::Clock::now();
    summaries_.clear();
    TopicTree::Growth growth = tree_.grown_since(static_cast<TopicTree::Level>(levels_.size()));
    // Another generation means that the level numbers held here no longer name the same topics.
    // All but the root is dropped, and the growth is asked for again from level 1, since the first
    // answer was counted from the old size.
    if (growth.generation != generation_) {
        beginResetModel();
        generation_ = growth.generation;
        levels_.assign(1, {});
        opened_.clear();
        opened_at_.clear();
        open(TopicTree::ROOT);
        endResetModel();
        growth = tree_.grown_since(1);
    }
    mirror(growth.parents);
    full_ = growth.full;
    // By place: rows shown may lead the view to open more levels.
    for (std::size_t opened = 0; opened < opened_.size(); ++opened) show_children(opened);
}

std::string TopicTreeModel::filter_of(const QModelIndex& index) const {
    return summary_of(level_of(index)).filter;
}

std::string TopicTreeModel::topic_of(const QModelIndex& index) const {
    return summary_of(level_of(index)).topic;
}

QString TopicTreeModel::payload_of(const TopicTree::Summary& summary) const {
    // A number at or past the store's size names no message there: the cell stays empty.
    if (!summary.last_kept || *summary.last_kept >= store_.size()) return {};
    QString text;
    try {
        text = QString::fromUtf8(store_.read(*summary.last_kept, PAYLOAD_BYTES).payload);
    } catch (const std::exception&) {
        return {};
    }
    // Line breaks and tabs are control characters too, so this keeps the payload on one line.
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control) c = u' ';
    // Two ways to be too long: 170 ASCII bytes decode whole but pass 160 characters, while 300
    // bytes of three-byte characters give fewer than 160 from the 200 read and still need the
    // ellipsis.
    if (text.size() > PAYLOAD_CHARACTERS || store_.payload_size(*summary.last_kept) > PAYLOAD_BYTES)
        text = text.left(PAYLOAD_CHARACTERS) + u'…';
    return text;
}

QVariant TopicTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::TextAlignmentRole && (index.column() == MESSAGES || index.column() == RATE))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::FontRole && index.column() == TOPIC &&
        summary_of(level_of(index)).name.empty()) {
        QFont font;
        font.setItalic(true);
        return font;
    }
    const TopicTree::Summary& summary = summary_of(level_of(index));
    if (role == Qt::ToolTipRole) {
        // Written out as rich text, so that a topic or payload holding markup is shown as it is.
        QString text;
        if (index.column() == TOPIC) text = QString::fromStdString(summary.topic);
        if (index.column() == LAST_PAYLOAD) text = payload_of(summary);
        return text.isEmpty() ? QVariant() : Qt::convertFromPlainText(text);
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case TOPIC:
            return summary.name.empty() ? QStringLiteral("(empty level)")
                                        : QString::fromStdString(summary.name);
        case MESSAGES:
            return QString::number(summary.messages);
        case RATE:
            return QString::number(summary.rate, 'f', 1);
        case LAST_TIME:
            return QDateTime::fromMSecsSinceEpoch(
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           summary.last.time_since_epoch())
                           .count())
                .toString("yyyy-MM-dd HH:mm:ss.zzz");
        case LAST_PAYLOAD:
            return payload_of(summary);
        default:
            return {};
    }
}

QVariant TopicTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // In the order of `Column`: a new column needs its title here and its case in `data`.
    static const char* const titles[] = {"Topic", "Messages", "Per Second (10 s)", "Last Message",
                                         "Last Payload"};
    return section >= 0 && section < COLUMNS ? QString(titles[section]) : QVariant();
}

}  // namespace pelworth
