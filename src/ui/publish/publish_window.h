#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QWidget>

#include "core/message/publication.h"
#include "ui/common/name_value_table.h"

namespace pelworth {

// The publish window's widgets, each found by its accessible name. It reads a message from its
// fields and shows one in them; what is done with it is the publish controller's business.
class PublishWindow : public QWidget {
  public:
    // A window of its own beside `parent`, not modal. Properties are offered only with MQTT 5.
    PublishWindow(QWidget* parent, bool mqtt5);
    // The connection's protocol may change with a profile chosen in the connect dialog.
    void set_mqtt5(bool mqtt5);

    // The message as the fields give it; the payload's text before any filling in. Throws
    // PayloadError for hex that is not hex or a property that cannot be.
    Publication publication() const;
    void show_publication(const Publication& message);
    // Beside the Publish button: green for what went through, red for what did not.
    void show_outcome(const QString& text, bool failed = false);
    // The payload as typed, without a newline added.
    QString payload_text() const;

    QLineEdit* topic;
    QPlainTextEdit* payload;
    QPushButton* format_json;
    QCheckBox* hex;
    QLabel* payload_note;
    QComboBox* qos;
    QCheckBox* retain;

    QGroupBox* properties;
    QLineEdit* content_type;
    QComboBox* payload_format;
    QLineEdit* response_topic;
    QLineEdit* correlation_data;
    QLineEdit* message_expiry;
    NameValueTable* user_property_table;
    QTableWidget* user_properties;
    QPushButton* add_user_property;
    QPushButton* remove_user_property;

    QCheckBox* wait_for_reply;
    QLineEdit* reply_topic;
    QSpinBox* reply_timeout;
    QPlainTextEdit* reply;

    QSpinBox* repeat_count;
    QSpinBox* repeat_interval;
    QCheckBox* fill_in;
    QProgressBar* progress;
    QPushButton* stop;

    QPushButton* publish;
    QLabel* outcome;

    QListWidget* history;
    QPushButton* save;
    QPushButton* open;

  private:
    QWidget* build_message_area();
    QWidget* build_properties_area(bool mqtt5);
    QWidget* build_send_area();
    QWidget* build_history_area();
};

}  // namespace pelworth
