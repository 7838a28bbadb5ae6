#pragma once

#include <QObject>
#include <vector>

#include "core/rest/rest_environment.h"
#include "ui/rest/request_panel.h"

namespace pelworth {

// The Environments tab: named sets of variables, the one chosen for the requests, and its
// variables in a table that the user edits.
class EnvironmentEditor : public QObject {
  public:
    explicit EnvironmentEditor(RequestPanel& panel);

    // The chosen environment as its table shows it now; none when "No environment" is chosen.
    const RestEnvironment* chosen();
    std::vector<RestEnvironment> environments();
    // A file's environments: one of the same name is replaced, others are added; the choice
    // stays.
    void adopt(const std::vector<RestEnvironment>& opened);
    void choose(const QString& name);
    void add(const QString& name);

  private:
    // The table's rows back into the environment they show.
    void keep_table();
    void show_choices();
    void show_chosen();

    RequestPanel& panel_;
    std::vector<RestEnvironment> environments_;
    // Into environments_, or -1.
    int shown_ = -1;
};

}  // namespace pelworth
