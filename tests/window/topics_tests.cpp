#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTreeView>

#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

class Topics : public WindowTest {
  protected:
    // Counts every message that reached the window, filtered or not.
    std::uint64_t heard() const {
        const TopicTree& tree = controller->monitor().topics();
        return tree.summary(TopicTree::ROOT, TopicTree::Clock::now()).messages;
    }
    // The rows under `parent` as "name messages".
    QStringList shown(const QModelIndex& parent = {}) const {
        const QAbstractItemModel* model = controller->topics().tree()->model();
        QStringList out;
        for (int row = 0; row < model->rowCount(parent); ++row)
            out << model->index(row, TopicTreeModel::TOPIC, parent).data().toString() + " " +
                       model->index(row, TopicTreeModel::MESSAGES, parent).data().toString();
        return out;
    }
    QModelIndex at(int row, const QModelIndex& parent = {}) const {
        return controller->topics().tree()->model()->index(row, 0, parent);
    }
    QString cell(const QModelIndex& row, int column) const {
        return row.siblingAtColumn(column).data().toString();
    }
    void publish_and_wait(const std::vector<std::pair<std::string, std::string>>& messages) {
        const std::uint64_t before = heard();
        for (const auto& [topic, payload] : messages) publisher->publish(topic, payload);
        ASSERT_TRUE(qt_wait_until([&] { return heard() == before + messages.size(); }));
        controller->topics().refresh();
    }
};

TEST_F(Topics, TheTreeCountsEveryTopicHeardAndChoosingALevelSetsTheFilter) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    controller->view().mqtt_filter_entry->setText("units/#");
    click(controller->view().mqtt_filter_submit_button);
    publish_and_wait({{"units/1/telemetry", R"({"date": "d1", "battery": 20})"},
                      {"units/2/telemetry", R"({"date": "d2", "battery": 80})"},
                      {"units/1/telemetry", R"({"date": "d3", "battery": 19})"},
                      {"other/x", R"({"date": "d4"})"}});

    click(controller->view().mqtt_topics_button);
    QTreeView* tree = controller->topics().tree();
    ASSERT_NE(tree, nullptr);
    // Every change below, arrivals, expansion and a clear, keeps the model's contract.
    QAbstractItemModelTester tester(tree->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(tree->accessibleName(), "Topic Tree");
    EXPECT_EQ(tree->window()->accessibleName(), "Topics");
    EXPECT_TRUE(tree->isVisible());
    // The filter keeps "other" out of the list, not out of the tree.
    EXPECT_EQ(shown(), QStringList({"units 3", "other 1"}));
    const QModelIndex units = at(0);
    tree->expand(units);
    EXPECT_EQ(shown(units), QStringList({"1 2", "2 1"}));
    const QModelIndex unit_1 = at(0, units);
    EXPECT_EQ(cell(unit_1, TopicTreeModel::LAST_PAYLOAD), R"({"date": "d3", "battery": 19})");
    EXPECT_EQ(cell(units, TopicTreeModel::LAST_PAYLOAD), R"({"date": "d3", "battery": 19})");
    EXPECT_EQ(cell(at(1), TopicTreeModel::LAST_PAYLOAD), "");
    EXPECT_FALSE(cell(unit_1, TopicTreeModel::LAST_TIME).isEmpty());
    EXPECT_TRUE(QRegularExpression("^[0-9]+\\.[0-9]$")
                    .match(cell(unit_1, TopicTreeModel::RATE))
                    .hasMatch());

    // Topics heard later appear under a level on show, also those whose messages are not JSON or
    // not UTF-8: those are the ones a misbehaving device uses.
    publish_and_wait({{"units/3/telemetry", R"({"date": "d5"})"},
                      {"units/4/raw", "not json"},
                      {"units/5/raw", std::string("\xff\xfe", 2)}});
    EXPECT_EQ(shown(), QStringList({"units 6", "other 1"}));
    EXPECT_EQ(shown(units), QStringList({"1 2", "2 1", "3 1", "4 1", "5 1"}));
    EXPECT_EQ(controller->topics().hint()->text(),
              "Double-click a topic, or press Return on it, to list only its messages from now "
              "on.");

    // Return on a level filters to everything under it; a double click on a topic, to it alone.
    tree->setCurrentIndex(unit_1);
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(controller->view().mqtt_filter_entry->text(), "units/1/#");
    EXPECT_EQ(controller->monitor().filter(), "units/1/#");
    EXPECT_EQ(status_line(), "MQTT filter applied successfully.");
    tree->expand(unit_1);
    const QModelIndex telemetry = at(0, unit_1);
    ASSERT_EQ(cell(telemetry, TopicTreeModel::TOPIC), "telemetry");
    tree->scrollTo(telemetry);
    // As a window system sends it: a click, then the second press as a double click.
    const QPoint middle = tree->visualRect(telemetry).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(controller->monitor().filter(), "units/1/telemetry");

    controller->monitor().clear_messages();
    EXPECT_EQ(shown(), QStringList());
    publish_and_wait({{"units/1/telemetry", R"({"date": "d6"})"}});
    EXPECT_EQ(shown(), QStringList({"units 1"}));
}

// Tooltips are rich text: what a topic or payload holds must come out as it was written.
TEST_F(Topics, MarkupIsShownAsWrittenAndATopicWithAWildcardIsNeverChosen) {
    open_window();
    connect_from_command_line(broker->address());
    await_subscription();
    const std::string markup = "<b>unit<img src=\"zero.png\">";
    publish_and_wait({{markup, R"({"date": "<i>d1</i>"})"}});
    // Only a recording can hold such a topic; it reaches the window as a recorded one would.
    controller->mqtt_message_handler(MqttMessage("site/#", R"({"date": "d2"})"));
    controller->topics().show_topics();
    ASSERT_EQ(shown(), QStringList({QString::fromStdString(markup) + " 1", "site 1"}));

    const auto as_shown = [](const QVariant& tooltip) {
        QTextDocument document;
        document.setHtml(tooltip.toString());
        return document.toPlainText();
    };
    EXPECT_EQ(as_shown(at(0).data(Qt::ToolTipRole)), QString::fromStdString(markup));
    EXPECT_EQ(as_shown(at(0).siblingAtColumn(TopicTreeModel::LAST_PAYLOAD).data(Qt::ToolTipRole)),
              R"({"date": "<i>d1</i>"})");

    QTreeView* tree = controller->topics().tree();
    tree->expand(at(1));
    tree->setCurrentIndex(at(0, at(1)));
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(controller->monitor().filter(), "#");
    EXPECT_EQ(status_line(),
              "ERROR:  No topic filter chooses site/# alone: it holds a wildcard (+ or #).");
}

}  // namespace
