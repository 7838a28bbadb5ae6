#pragma once

#include <QTableWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "core/monitor/member_changes.h"

namespace pelworth {

// The window of "Compare With Previous": one message beside the previous message on the same
// topic, member by member, the added, removed and changed ones marked by colour.
class CompareWindow : public QWidget {
  public:
    explicit CompareWindow(QWidget* parent);

    // Fills the table again for these changes, under the topic's name.
    void show_changes(const std::string& topic, const std::vector<MemberChange>& changes);
    QTableWidget* table;
};

}  // namespace pelworth
