#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <vector>

#include "core/rest/request_headers.h"
#include "ui/common/name_value_table.h"

namespace pelworth {

// The REST tab's request details beside the Parts' widgets: the headers editor, authentication,
// the headers of the last response, the environments, and the history with saved requests. Each
// widget is found by its accessible name. Secrets are masked; what is done with them is the
// controller's business.
class RequestPanel : public QTabWidget {
  public:
    explicit RequestPanel(QWidget* parent);

    std::vector<HeaderRow> header_rows() const;
    void show_header_rows(const std::vector<HeaderRow>& rows);
    void add_header_row(const HeaderRow& row);
    Authentication authentication() const;
    void show_authentication(const Authentication& authentication);

    NameValueTable* header_table;
    QTableWidget* headers;
    QPushButton* add_header;
    QPushButton* remove_header;
    QCheckBox* follow_redirects;
    QComboBox* authentication_kind;
    QLineEdit* token;
    QLineEdit* user;
    QLineEdit* password;
    QPlainTextEdit* response_headers;
    QComboBox* environment;
    QPushButton* new_environment;
    QPushButton* remove_environment;
    NameValueTable* variable_table;
    QListWidget* history;
    QPushButton* save_request;
    QPushButton* open_requests;
    QLabel* history_note;

  private:
    QWidget* build_headers_tab();
    QWidget* build_authentication_tab();
    QWidget* build_environments_tab();
    QWidget* build_history_tab();
    void show_authentication_fields();
};

}  // namespace pelworth
