#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

namespace pelworth {

enum class Colour { green, red, grey };

// The toolkit operations that the controller relies on, so that it reads in its own terms.
void set_label(QLabel* label, const QString& text, Colour colour);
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
// controller reads, fills and binds. It holds no behaviour of its own.
class UIView : public QWidget {
public:
    UIView();

    void add_request_type(const QString& name, TextSelection& variable);
    // Runs `function` once on the GUI thread after `milliseconds`.
    void after(int milliseconds, std::function<void()> function);
    // Shows the window and runs the event loop until it is closed.
    void mainloop();

    QTabWidget* notebook;
    QWidget* mqtt_client_frame;
    QWidget* rest_client_frame;

    QFrame* menu_bar_frame;
    QPushButton* mqtt_broker_address_submit_button;
    QFrame* mqtt_filter_frame;
    QLabel* mqtt_filter_label;
    QLineEdit* mqtt_filter_entry;
    QPushButton* mqtt_filter_submit_button;
    QPushButton* mqtt_live_status_button;
    QFrame* footer_frame;
    QLabel* application_status_label;
    QLabel* mqtt_connection_status_label;
    QFrame* message_list_frame;
    QLabel* mqtt_message_list_label;
    QListView* mqtt_message_list;
    QScrollBar* mqtt_message_list_scrollbar;
    QFrame* status_list_frame;
    QLabel* status_list_label;
    QPlainTextEdit* status_list_text;
    QScrollBar* status_list_scrollbar;

    QFrame* request_frame;
    QFrame* request_top_frame;
    QFrame* request_type_frame;
    QLabel* request_type_label;
    QFrame* request_url_frame;
    QLabel* request_url_label;
    QLineEdit* request_base_url_entry;
    QLineEdit* request_url_entry;
    QPushButton* request_send_button;
    QFrame* request_body_frame;
    QLabel* request_body_label;
    QPlainTextEdit* request_body;
    QScrollBar* request_body_scrollbar;
    QFrame* response_frame;
    QFrame* response_top_frame;
    QLabel* response_status_label;
    QLabel* response_status;
    QPushButton* response_copy_button;
    QFrame* response_body_frame;
    QLabel* response_body_label;
    QPlainTextEdit* response_body;
    QScrollBar* response_body_scrollbar;

private:
    void build_rest_tab();
    void build_request_area();
    void build_response_area();
    void build_mqtt_tab();
    void build_menu_bar();
    void build_footer();
    void build_message_list();
    void build_status_list();
};

// The modal dialog in which the user names the broker and the credentials. Opening it returns
// once it has closed; `result` holds the three texts when the user confirmed.
class MqttConnectDialog : public QDialog {
public:
    MqttConnectDialog(QWidget* parent, const QString& title, const QString& mqtt_broker_address);

    QWidget* body(QWidget* parent);
    void apply();
    void accept() override;

    QString mqtt_broker_address;
    QLineEdit* address = nullptr;
    QLineEdit* username = nullptr;
    QLineEdit* password = nullptr;
    std::optional<std::array<QString, 3>> result;
};

}  // namespace pelworth
