#pragma once

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "ui/window/message_list_view.h"

namespace pelworth {

enum class Colour { green, red, grey };

// The toolkit operations that the controller relies on, so that it reads in its own terms.
void set_label(QLabel* label, const QString& text, Colour colour);
// "1 message", "2 messages": a count with its noun, plural for anything but one.
QString counted(std::size_t count, const QString& noun);
// The area's whole content followed by the one line end that it always keeps after its last
// character: an empty area reads "\n".
QString read_text(const QPlainTextEdit* area);
void delete_text(QPlainTextEdit* area);
void insert_text(QPlainTextEdit* area, const QString& text);

// The selection shared by a group of radio buttons, holding the chosen button's value as text.
class TextSelection {
  public:
    explicit TextSelection(QObject* owner) : group(new QButtonGroup(owner)) {}
    QString get() const;
    void set(const QString& value);

    QButtonGroup* group;
};

// The one top-level window: builds every widget of both tabs and exposes the ones that the
// controller reads, fills and binds; the containers and labels that only serve the layout are its
// own. It holds no behaviour of its own and starts no feature.
class UIView : public QWidget {
  public:
    UIView();

    void add_request_type(const QString& name, TextSelection& variable);
    // Shows the window and runs the event loop until it is closed.
    void mainloop();

    // Where features put widgets of their own, so that the widgets the window began with keep
    // their places and texts. Beside the request body, as high as it:
    void place_beside_request_body(QWidget* widget);
    // In the response's status line, after the status:
    void place_after_response_status(QWidget* widget);
    // At the right end of the response's status line:
    void place_at_response_status_end(QWidget* widget);

    QTabWidget* notebook;

    QPushButton* mqtt_broker_address_submit_button;
    QLineEdit* mqtt_filter_entry;
    QPushButton* mqtt_filter_submit_button;
    QPushButton* mqtt_live_status_button;
    // Its menu holds what the recording and replay controllers add.
    QToolButton* mqtt_recording_button;
    QToolButton* mqtt_topics_button;
    QToolButton* mqtt_publish_button;
    QToolButton* mqtt_pause_button;
    QToolButton* mqtt_clear_button;
    QToolButton* mqtt_export_button;
    QToolButton* mqtt_scenarios_button;
    QToolButton* mqtt_fleet_button;
    QLabel* mqtt_recording_label;
    QLabel* application_status_label;
    QLabel* mqtt_connection_status_label;
    MessageListView* mqtt_message_list;
    QLineEdit* mqtt_search_entry;
    QPlainTextEdit* status_list_text;

    QLineEdit* request_base_url_entry;
    QLineEdit* request_url_entry;
    QPushButton* request_send_button;
    QPlainTextEdit* request_body;
    QLabel* response_status;
    QPlainTextEdit* response_body;
    QPushButton* response_copy_button;

  private:
    // Each builds the widgets of one area and returns the container that holds them.
    void build_rest_tab(QWidget* tab);
    QWidget* build_request_area(QWidget* tab);
    QWidget* build_response_area(QWidget* tab);
    void build_mqtt_tab(QWidget* tab);
    QWidget* build_menu_bar(QWidget* tab);
    QWidget* build_footer(QWidget* tab);
    QWidget* build_message_list(QWidget* tab);
    QWidget* build_status_list(QWidget* tab);

    QWidget* request_type_frame_ = nullptr;
};

}  // namespace pelworth
