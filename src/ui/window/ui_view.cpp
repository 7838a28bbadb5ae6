/*
 * Builds the main window, with one tab for MQTT and one for REST, and holds the helpers that write
 * and read its labels and text areas. The constructor builds both tabs; the function for each area
 * makes a frame, keeps the widgets needed later in members and returns the frame for its caller to
 * place. No signal is connected here, so what a button does is up to the code that binds it. The
 * place functions and add_request_type add widgets after construction and rely on the layouts made
 * during it, so a change to a row's layout must be matched there. mainloop then shows the window
 * and blocks in the event loop.
 */
#include "ui/window/ui_view.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/common/accessible_name.h"
#include "ui/common/elided_label.h"
#include "ui/common/result_label.h"
#include "ui/window/message_list_view.h"
#include "ui/window/message_row_delegate.h"

namespace pelworth {

namespace {

constexpr int WINDOW_WIDTH = 1000;
constexpr int WINDOW_HEIGHT = 500;
constexpr int FRAME_ALLOWANCE = 10;  // pixels that an entry's or a text area's frame takes

// Width in pixels for `count` digits in the widget's current font, so a font must be set before
// this is called. With a digit 8 pixels wide, 30 characters give 8 * 30 + 10 = 250.
int chars(const QWidget* widget, int count) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * count + FRAME_ALLOWANCE;
}

// Height in pixels for `count` lines of text, from the widget's current font. With 16 pixels per
// line, 9 lines give 16 * 9 + 10 = 154.
int lines(const QWidget* widget, int count) {
    return widget->fontMetrics().lineSpacing() * count + FRAME_ALLOWANCE;
}

// A button whose text keeps `padding` pixels of room on either side.
QPushButton* padded_button(const QString& text, int padding, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // A text 60 pixels wide with a padding of 20 gives 60 + 2 * 20 + 10 = 110 pixels.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(text) + 2 * padding +
                            FRAME_ALLOWANCE);
    // Fixed both ways, so that spare room in a layout goes to the stretches and not into the
    // button.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A QFrame draws no border unless told to, so these serve purely to hold a layout and to own the
// widgets in it.
QFrame* frame(QWidget* parent) { return new QFrame(parent); }

// An entry that keeps its selected text when the focus moves to another widget, and that asks
// the layout for `preferred_chars` of width.
class Entry : public QLineEdit {
  public:
    Entry(QWidget* parent, int preferred_chars)
        : QLineEdit(parent), preferred_chars_(preferred_chars) {}

    QSize sizeHint() const override {
        // Measured at each call, so the width follows the entry's font; the height stays what
        // QLineEdit asks for.
        return {chars(this, preferred_chars_), QLineEdit::sizeHint().height()};
    }

  protected:
    void focusOutEvent(QFocusEvent* event) override {
        // Read before the base class handles the event, because QLineEdit drops its selection when
        // the focus moves on.
        const int start = selectionStart();
        const int length = selectionLength();
        QLineEdit::focusOutEvent(event);
        // Skipped when nothing was selected: selectionStart is then -1, which is no position to
        // select from.
        if (length > 0) setSelection(start, length);
    }

  private:
    int preferred_chars_;
};

// A layout of `parent` with the given inner padding, in pixels, around its contents.
template <typename Layout>
Layout* padded(QWidget* parent, int horizontal = 0, int vertical = 0) {
    // Giving the layout its parent here also installs it on that widget, which is how the place
    // functions find it again through layout().
    auto* layout = new Layout(parent);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    return layout;
}

// A label centred above a widget that takes the rest of the column.
void add_titled(QVBoxLayout* layout, QLabel* title, QWidget* widget) {
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(widget, 1);
}

// A text area whose Shift+Enter ends the line as Enter does: Qt would put a line separator
// (U+2028) there, which the area's text keeps as typed and which no JSON parser takes for a blank.
class TextArea : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // A read-only area goes to Qt's handler even for Shift+Enter, so that the key cannot
        // change its text.
        if (!event->matches(QKeySequence::InsertLineSeparator) || isReadOnly()) {
            QPlainTextEdit::keyPressEvent(event);
            return;
        }
        // textCursor() returns a copy, but the block goes into the shared document and the area's
        // own cursor moves along with it. Selected text is replaced, as with Enter.
        textCursor().insertBlock();
        ensureCursorVisible();
    }
};

// Payloads and bodies are shown in a fixed-pitch font, so that padded keys and indented JSON line
// up.
QPlainTextEdit* text_area(QWidget* parent) {
    auto* area = new TextArea(parent);
    area->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Always present, so that the width left for the text does not jump when the text outgrows the
    // area.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return area;
}

// Lays a label, a text area and a button out as in both halves of the REST tab.
void stack_body(QVBoxLayout* layout, QLabel* label, QFrame* body_frame, QPlainTextEdit* area,
                QPushButton* button, int body_stretch) {
    // The row belongs to the body's own frame, so place_beside_request_body can later add a second
    // widget to it without touching the label or the button.
    auto* body_layout = padded<QHBoxLayout>(body_frame);
    body_layout->addWidget(area);
    layout->addWidget(label, 0, Qt::AlignLeft);
    layout->addWidget(body_frame, body_stretch);
    auto* button_row = new QHBoxLayout;
    button_row->setContentsMargins(20, 5, 20, 5);
    // Pushes the button to the right edge.
    button_row->addStretch(1);
    button_row->addWidget(button);
    layout->addLayout(button_row);
}

}  // namespace

void set_label(QLabel* label, const QString& text, Colour colour) {
    // Indexed by the number of the Colour value, so the shades must stand in the order of that
    // enumeration, and a colour added there needs an entry here or the index runs past the end.
    static const QColor shades[] = {Qt::darkGreen, Qt::red, Qt::gray};
    // Works on a copy of the label's palette, so that its other colours stay as they are.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, shades[static_cast<int>(colour)]);
    label->setPalette(palette);
    label->setText(text);
}

// Gives "1 message", but "0 messages" and "3 messages". It just adds an "s", so it suits nouns
// with a regular plural.
QString counted(std::size_t count, const QString& noun) {
    return QString("%1 %2%3").arg(count).arg(noun).arg(count == 1 ? "" : "s");
}

// toPlainText would turn a no-break space into a blank and a line separator into a line end; the
// raw text keeps every character, and only the document's block ends become line feeds.
QString read_text(const QPlainTextEdit* area) {
    QString text = area->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // The text ends with a line feed whatever the area holds: "ab" is read as "ab" and a line
    // feed, and an empty area as a single line feed. A caller cannot test for an empty area with
    // isEmpty().
    return text + QLatin1Char('\n');
}

// Clears the undo history too, and leaves the document empty, so that the next insert_text sets
// the text afresh instead of appending.
void delete_text(QPlainTextEdit* area) { area->clear(); }

// Appends to what the area holds; to replace its text, call delete_text first.
void insert_text(QPlainTextEdit* area, const QString& text) {
    // An empty document takes the text in one go, which also starts a new undo history.
    if (area->document()->isEmpty()) {
        area->setPlainText(text);
        return;
    }
    // A cursor of its own, not the area's: inserting through the area's cursor would put the text
    // where the user is and overwrite a selection.
    QTextCursor cursor(area->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void UIView::place_beside_request_body(QWidget* widget) {
    // The cast holds because stack_body gives the body's frame a QHBoxLayout; another kind of
    // layout there would break it.
    auto* row = static_cast<QBoxLayout*>(request_body->parentWidget()->layout());
    widget->setParent(request_body->parentWidget());
    // build_request_area fixes the body's height, so its maximum is its actual height and the new
    // widget lines up with it.
    widget->setFixedHeight(request_body->maximumHeight());
    row->setSpacing(10);
    // The body was added without a stretch; with 1 for it and 1 for the newcomer, the two share
    // the width equally, as far as their minimum widths allow.
    row->setStretchFactor(request_body, 1);
    row->addWidget(widget, 1);
}

void UIView::place_after_response_status(QWidget* widget) {
    auto* row = static_cast<QBoxLayout*>(response_status->parentWidget()->layout());
    widget->setParent(response_status->parentWidget());
    // Directly after the label and before the stretch that follows it. With two calls, the widget
    // of the later call stands nearer to the label.
    row->insertWidget(row->indexOf(response_status) + 1, widget);
}

// Appends behind the stretch in the status row, so the widget sits at the right edge; the row must
// keep that stretch for this to differ from place_after_response_status.
void UIView::place_at_response_status_end(QWidget* widget) {
    auto* row = static_cast<QBoxLayout*>(response_status->parentWidget()->layout());
    widget->setParent(response_status->parentWidget());
    row->addWidget(widget);
}

// Returns the "value" property that add_request_type put on the checked button, or a null string
// while none is checked.
QString TextSelection::get() const {
    const QAbstractButton* checked = group->checkedButton();
    return checked ? checked->property("value").toString() : QString();
}

// Checks the button that carries `value`; when no button does, the present choice stays.
void TextSelection::set(const QString& value) {
    for (QAbstractButton* button : group->buttons()) {
        if (button->property("value").toString() == value) button->setChecked(true);
    }
}

UIView::UIView() {
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setWindowTitle("Halvoric Trellum Test Toolkit (Professional Edition)");
    notebook = new QTabWidget(this);
    auto* window_layout = padded<QVBoxLayout>(this);
    // The window keeps the size it is given; a small window clips its widest rows.
    window_layout->setSizeConstraint(QLayout::SetNoConstraint);
    window_layout->addWidget(notebook);
    // Made without a parent because addTab hands each page to the notebook, which then owns it.
    auto* mqtt_client_frame = new QWidget;
    auto* rest_client_frame = new QWidget;
    notebook->addTab(mqtt_client_frame, "Halvoric MQTT Client");
    notebook->addTab(rest_client_frame, "Halvoric REST Client");
    build_rest_tab(rest_client_frame);
    build_mqtt_tab(mqtt_client_frame);
}

void UIView::build_rest_tab(QWidget* tab) {
    auto* layout = padded<QVBoxLayout>(tab);
    layout->addWidget(build_request_area(tab));
    // The stretch gives all spare height to the response; the request area keeps its own.
    layout->addWidget(build_response_area(tab), 1);
}

QWidget* UIView::build_request_area(QWidget* tab) {
    auto* request_frame = frame(tab);
    auto* layout = padded<QVBoxLayout>(request_frame, 10, 0);

    auto* request_top_frame = frame(request_frame);
    auto* top_layout = padded<QHBoxLayout>(request_top_frame);
    // Holds just its caption for now; add_request_type appends the radio buttons to this frame's
    // layout, so it must exist before the first of those calls.
    request_type_frame_ = frame(request_top_frame);
    auto* type_layout = padded<QHBoxLayout>(request_type_frame_);
    auto* request_type_label = new QLabel("Request Type:", request_type_frame_);
    request_type_label->setMinimumWidth(request_type_label->sizeHint().width());
    type_layout->addWidget(request_type_label);
    type_layout->addSpacing(6);
    auto* request_url_frame = frame(request_top_frame);
    // Six methods leave less room between them and the URL than four did.
    auto* url_layout = padded<QHBoxLayout>(request_url_frame, 16, 0);
    auto* request_url_label = new QLabel("Request URL:  ", request_url_frame);
    request_base_url_entry = new QLineEdit(request_url_frame);
    request_base_url_entry->setFixedWidth(chars(request_base_url_entry, 30));
    request_url_entry = new Entry(request_url_frame, 80);
    // 80 characters wide whenever there is room; it gives up width before anything else on the
    // line does, so a narrow window keeps every method and the base URL in view.
    request_url_entry->setMinimumWidth(chars(request_url_entry, 20));
    // With the minimum above, the entry moves between 20 and 80 characters: 170 to 650 pixels for
    // digits 8 pixels wide.
    request_url_entry->setMaximumWidth(chars(request_url_entry, 80));
    // QLineEdit expands by default; Preferred makes it settle at its size hint, 80 characters, and
    // shrink from there.
    request_url_entry->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    url_layout->addWidget(request_url_label);
    url_layout->addWidget(request_base_url_entry);
    url_layout->addWidget(request_url_entry);
    // Takes the room left over once the entry has its full width, so that the label and both
    // entries stay together.
    url_layout->addStretch(1);
    // Every method and its label keep their width; the endpoint gives up room first.
    request_type_frame_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    top_layout->addWidget(request_type_frame_);
    top_layout->addWidget(request_url_frame, 1);
    layout->addWidget(request_top_frame);

    auto* request_body_label = new QLabel("Request Body:", request_frame);
    auto* request_body_frame = frame(request_frame);
    request_body = text_area(request_body_frame);
    request_body->setMinimumWidth(chars(request_body, 50));
    // Sets the minimum and the maximum height alike; place_beside_request_body reads the maximum
    // back.
    request_body->setFixedHeight(lines(request_body, 9));
    request_send_button = new QPushButton("Send", request_frame);
    request_send_button->setFixedWidth(chars(request_send_button, 20));
    // Stretch 0, as the body's height is fixed; the response area passes 1 so that its body grows
    // with the window.
    stack_body(layout, request_body_label, request_body_frame, request_body, request_send_button,
               0);
    return request_frame;
}

QWidget* UIView::build_response_area(QWidget* tab) {
    auto* response_frame = frame(tab);
    auto* layout = padded<QVBoxLayout>(response_frame, 10, 10);

    auto* response_top_frame = frame(response_frame);
    auto* top_layout = padded<QHBoxLayout>(response_top_frame);
    auto* response_status_label = new QLabel("Response Status:  ", response_top_frame);
    response_status = new QLabel(response_top_frame);
    top_layout->addWidget(response_status_label);
    top_layout->addWidget(response_status);
    // Parts the row in two: place_after_response_status inserts before this stretch,
    // place_at_response_status_end adds after it.
    top_layout->addStretch(1);
    layout->addWidget(response_top_frame);

    auto* response_body_label = new QLabel("Response Body:", response_frame);
    auto* response_body_frame = frame(response_frame);
    response_body = text_area(response_body_frame);
    // A floor of 50 characters by 6 lines and no ceiling, so the area can take the spare height
    // that its stretch brings.
    response_body->setMinimumSize(chars(response_body, 50), lines(response_body, 6));
    // A long line scrolls sideways instead of wrapping, which would hide the indentation of the
    // JSON.
    response_body->setLineWrapMode(QPlainTextEdit::NoWrap);
    response_copy_button = new QPushButton("Copy Response to Request", response_frame);
    // A minimum and not a fixed width as for Send, since this caption is itself longer than 20
    // characters.
    response_copy_button->setMinimumWidth(chars(response_copy_button, 20));
    stack_body(layout, response_body_label, response_body_frame, response_body,
               response_copy_button, 1);
    return response_frame;
}

void UIView::build_mqtt_tab(QWidget* tab) {
    auto* layout = padded<QVBoxLayout>(tab);
    layout->setSpacing(0);
    // Built in this order, so that the menu bar and the footer keep their space in a small window.
    QWidget* menu_bar = build_menu_bar(tab);
    QWidget* footer = build_footer(tab);
    QWidget* message_list = build_message_list(tab);
    QWidget* status_list = build_status_list(tab);
    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    middle->addWidget(message_list);
    // The message list has a fixed width, so whatever the window gains in width goes to the status
    // area.
    middle->addWidget(status_list, 1);
    layout->addWidget(menu_bar);
    // The middle alone has a stretch, so extra height goes to the list and the status, not to the
    // bars.
    layout->addLayout(middle, 1);
    layout->addWidget(footer);
}

QWidget* UIView::build_menu_bar(QWidget* tab) {
    auto* menu_bar_frame = frame(tab);
    auto* layout = padded<QGridLayout>(menu_bar_frame, 10, 10);
    mqtt_broker_address_submit_button = padded_button("Connect To Broker", 20, menu_bar_frame);

    auto* mqtt_filter_frame = frame(menu_bar_frame);
    auto* filter_layout = padded<QGridLayout>(mqtt_filter_frame, 0, 0);
    filter_layout->setHorizontalSpacing(0);
    auto* mqtt_filter_label = new QLabel("MQTT Topic Filter:", mqtt_filter_frame);
    mqtt_filter_label->setContentsMargins(10, 0, 10, 0);
    mqtt_filter_entry = new Entry(mqtt_filter_frame, 40);
    mqtt_filter_entry->setFixedWidth(chars(mqtt_filter_entry, 40));
    mqtt_filter_submit_button = padded_button("Apply", 20, mqtt_filter_frame);
    auto* apply_holder = new QHBoxLayout;
    apply_holder->setContentsMargins(10, 0, 10, 0);
    apply_holder->addWidget(mqtt_filter_submit_button);
    filter_layout->addWidget(mqtt_filter_label, 0, 0);
    filter_layout->addWidget(mqtt_filter_entry, 0, 1);
    filter_layout->addLayout(apply_holder, 0, 2);

    mqtt_live_status_button = padded_button("Live Status", 20, menu_bar_frame);
    // Nothing is selected at the start, so the status area already follows incoming messages;
    // _update_message_status enables the button once a row is selected.
    mqtt_live_status_button->setEnabled(false);

    mqtt_recording_button = new QToolButton(menu_bar_frame);
    mqtt_recording_button->setText("Recording");
    mqtt_recording_button->setAccessibleName("Recording");
    // A click opens the menu straight away; the button has no action of its own.
    mqtt_recording_button->setPopupMode(QToolButton::InstantPopup);
    // The menu starts empty, to be filled elsewhere. It has the button as its parent because
    // setMenu does not take ownership.
    mqtt_recording_button->setMenu(new QMenu(mqtt_recording_button));
    mqtt_topics_button = named(new QToolButton(menu_bar_frame), "Topics");
    mqtt_topics_button->setText("Topics");
    mqtt_publish_button = named(new QToolButton(menu_bar_frame), "Publish…");
    mqtt_publish_button->setText("Publish…");
    // The tooltip names the shortcut but binds nothing, so a changed shortcut needs a change here
    // too.
    mqtt_publish_button->setToolTip("Publish a message (Ctrl+P)");
    mqtt_pause_button = named(new QToolButton(menu_bar_frame), "Pause");
    mqtt_pause_button->setText("Pause");
    // Stays down after a click, so the button itself shows whether the list is held.
    mqtt_pause_button->setCheckable(true);
    mqtt_pause_button->setToolTip("Hold the list still while you read; nothing received is lost");
    mqtt_export_button = named(new QToolButton(menu_bar_frame), "Export Messages…");
    mqtt_export_button->setText("Export Messages…");
    mqtt_export_button->setToolTip("Write the messages the list shows to JSON Lines or CSV");
    mqtt_clear_button = named(new QToolButton(menu_bar_frame), "Clear");
    mqtt_clear_button->setText("Clear");
    mqtt_clear_button->setToolTip("Empty the list, as a connect does");
    mqtt_scenarios_button = named(new QToolButton(menu_bar_frame), "Scenarios…");
    mqtt_scenarios_button->setText("Scenarios…");
    mqtt_scenarios_button->setToolTip("Run scenario files over this connection");
    mqtt_fleet_button = named(new QToolButton(menu_bar_frame), "Simulate Fleet…");
    mqtt_fleet_button->setText("Simulate Fleet…");
    mqtt_fleet_button->setToolTip("Publish a fleet file's devices to this broker");

    auto* filter_holder = new QHBoxLayout;
    filter_holder->setContentsMargins(60, 0, 60, 0);
    filter_holder->addWidget(mqtt_filter_frame);
    layout->addWidget(mqtt_broker_address_submit_button, 0, 0);
    layout->addLayout(filter_holder, 0, 1);
    layout->addWidget(mqtt_live_status_button, 0, 2);
    // Column 3 is empty in the first row and absorbs the spare width, which keeps columns 0 to 2
    // together on the left.
    layout->setColumnStretch(3, 1);
    // The row above holds what the window began with and fills the default width; what came
    // since stands in a row of its own below it, so that neither overlaps the other.
    auto* tools_row = new QHBoxLayout;
    tools_row->setContentsMargins(0, 6, 0, 0);
    tools_row->addWidget(mqtt_recording_button);
    tools_row->addWidget(mqtt_topics_button);
    tools_row->addWidget(mqtt_publish_button);
    tools_row->addWidget(mqtt_pause_button);
    tools_row->addWidget(mqtt_clear_button);
    tools_row->addWidget(mqtt_export_button);
    tools_row->addWidget(mqtt_scenarios_button);
    tools_row->addWidget(mqtt_fleet_button);
    tools_row->addStretch(1);
    // Row 1, from column 0, one row high and four columns wide. Spanning the stretching column
    // lets the tools be wider than the three items above without pulling those apart.
    layout->addLayout(tools_row, 1, 0, 1, 4);
    return menu_bar_frame;
}

QWidget* UIView::build_footer(QWidget* tab) {
    auto* footer_frame = frame(tab);
    auto* layout = padded<QHBoxLayout>(footer_frame, 10, 10);
    mqtt_connection_status_label = new QLabel(footer_frame);
    mqtt_recording_label = result_label(footer_frame, "Recording Status");
    // Without this, QLabel guesses the format and could take a text that looks like markup for
    // rich text.
    mqtt_recording_label->setTextFormat(Qt::PlainText);
    mqtt_recording_label->setContentsMargins(20, 0, 0, 0);
    // Beside a long recording label, a long status is ended with "…" rather than cut at its start.
    application_status_label = shows_result(new ElidedLabel(footer_frame), "Status Line");
    // Ignored makes the layout disregard the length of the text, so a long status cannot widen the
    // window or squeeze the labels to its left; the width comes from the stretch given below.
    application_status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    application_status_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sets the grey before there is any text to show.
    set_label(application_status_label, QString(), Colour::grey);
    layout->addWidget(mqtt_connection_status_label);
    layout->addWidget(mqtt_recording_label);
    layout->addWidget(application_status_label, 1);
    return footer_frame;
}

QWidget* UIView::build_message_list(QWidget* tab) {
    auto* message_list_frame = frame(tab);
    auto* layout = padded<QVBoxLayout>(message_list_frame, 10, 10);
    auto* mqtt_message_list_label = new QLabel("MQTT Incoming Messages", message_list_frame);
    mqtt_message_list = new MessageListView(message_list_frame);
    // Rows line their fields up with blanks, which only works in a fixed-pitch font.
    mqtt_message_list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The delegate measures a long row as its length times the width of one digit, so it too
    // depends on the fixed-pitch font set above. The list is its parent because setItemDelegate
    // does not take ownership.
    mqtt_message_list->setItemDelegate(new MessageRowDelegate(mqtt_message_list));
    // One row at most, which suits _update_message_status: it looks at the first selected index
    // and no further.
    mqtt_message_list->setSelectionMode(QAbstractItemView::SingleSelection);
    mqtt_message_list->setUniformItemSizes(true);
    mqtt_message_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mqtt_message_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mqtt_message_list->setFixedWidth(chars(mqtt_message_list, 85));
    mqtt_search_entry = new QLineEdit(message_list_frame);
    mqtt_search_entry->setAccessibleName("Search messages");
    mqtt_search_entry->setPlaceholderText(
        R"(Search messages: text, or battery < 20 and mode == "dock")");
    mqtt_search_entry->setClearButtonEnabled(true);
    // Measured in the list's font, not in the entry's own, so that both come out equally wide.
    mqtt_search_entry->setFixedWidth(chars(mqtt_message_list, 85));
    layout->addWidget(mqtt_message_list_label, 0, Qt::AlignHCenter);
    layout->addWidget(mqtt_search_entry);
    layout->addWidget(mqtt_message_list, 1);
    return message_list_frame;
}

QWidget* UIView::build_status_list(QWidget* tab) {
    auto* status_list_frame = frame(tab);
    auto* layout = padded<QVBoxLayout>(status_list_frame, 10, 10);
    auto* status_list_label = new QLabel("Message Status", status_list_frame);
    status_list_text = text_area(status_list_frame);
    // Keeps each rendered line on one row, so that padded keys stay lined up; longer lines scroll
    // sideways.
    status_list_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    add_titled(layout, status_list_label, status_list_text);
    return status_list_frame;
}

// Buttons appear from left to right in the order of the calls, and `variable` reports the one that
// is checked.
void UIView::add_request_type(const QString& name, TextSelection& variable) {
    auto* button = new QRadioButton(name, request_type_frame_);
    // TextSelection reads and matches this property, not the caption, so a button without it could
    // not be chosen by value.
    button->setProperty("value", name);
    // At least five digits wide, but never less than the button asks for, plus 2 pixels on each
    // side. With 8-pixel digits the floor is 50: a hint of 45 gives 54, and a hint of 70 gives 74.
    button->setMinimumWidth(std::max(chars(button, 5), button->sizeHint().width()) + 2 * 2);
    variable.group->addButton(button);
    request_type_frame_->layout()->addWidget(button);
}

// Returns when the application quits, which by default is when its last window closes. The exit
// code of the loop is dropped.
void UIView::mainloop() {
    show();
    QApplication::exec();
}

}  // namespace pelworth
