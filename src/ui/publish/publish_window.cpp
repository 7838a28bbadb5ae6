/*
 * Builds the publish form in four stacked areas and converts between its fields and a Publication.
 * The builders called by the constructor fill the public widget pointers, which the other methods
 * and the window's users then rely on. publication() reads the fields and show_publication()
 * writes them, so the two must agree on how each value is encoded, above all the combo box indexes
 * and the hex box. Whether the properties group is enabled decides both what the user can edit and
 * whether publication() includes properties.
 */
#include "ui/publish/publish_window.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>
#include <charconv>
#include <limits>

#include "core/common/error.h"
#include "core/payload/hex_text.h"
#include "core/payload/utf8.h"
#include "ui/common/accessible_name.h"
#include "ui/common/history_panel.h"
#include "ui/common/result_label.h"
#include "ui/window/ui_view.h"

namespace pelworth {

namespace {

// An empty field means that the property is not set, rather than set to an empty text.
std::optional<std::string> given(const QLineEdit* entry) {
    if (entry->text().isEmpty()) return std::nullopt;
    return entry->text().toStdString();
}

// from_chars skips no blanks and takes no sign for an unsigned type, so " 60" and "-1" fail.
// "4294967296" is one too large and fails as out of range.
std::uint32_t expiry_seconds(const std::string& text) {
    std::uint32_t seconds = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The end pointer is checked too: "60s" parses as 60 but stops before the "s", and would
    // otherwise pass.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
        throw PayloadError("The message expiry is not a whole number of seconds up to " +
                           std::to_string(std::numeric_limits<std::uint32_t>::max()));
    return seconds;
}

}  // namespace

// Qt::Window gives it a frame of its own although it has a parent, which still owns and deletes
// it. Spare height is shared 3:1:1 between message, sending and history; the properties have no
// stretch.
PublishWindow::PublishWindow(QWidget* parent, bool mqtt5) : QWidget(parent, Qt::Window) {
    setWindowTitle("Publish");
    setAccessibleName("Publish");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(build_message_area(), 3);
    layout->addWidget(build_properties_area(mqtt5));
    layout->addWidget(build_send_area(), 1);
    layout->addWidget(build_history_area(), 1);
    resize(720, 820);
}

// Widgets get `area` as their parent and are deleted with it. The inner row of tools is made
// without a parent and is taken over by addLayout().
QWidget* PublishWindow::build_message_area() {
    auto* area = new QWidget(this);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    topic = named(new QLineEdit(area), "Topic");
    payload = named(new QPlainTextEdit(area), "Payload");
    payload->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tab moves on to the next field, so the keyboard can leave the payload; a tab character is
    // not typed with that key.
    payload->setTabChangesFocus(true);
    format_json = named(new QPushButton("Format JSON", area), "Format JSON");
    hex = named(new QCheckBox("Hex", area), "Hex");
    payload_note = result_label(area, "Payload Note");
    payload_note->setTextFormat(Qt::PlainText);
    qos = named(new QComboBox(area), "QoS");
    // The position of each entry is its QoS: publication() and show_publication() use the index as
    // the number, so the order must stay 0, 1, 2.
    qos->addItems({"0", "1", "2"});
    qos->setCurrentIndex(1);
    retain = named(new QCheckBox("Retain", area), "Retain");

    grid->addWidget(new QLabel("Topic:", area), 0, 0);
    grid->addWidget(topic, 0, 1);
    grid->addWidget(new QLabel("Payload:", area), 1, 0, Qt::AlignTop);
    grid->addWidget(payload, 1, 1);
    auto* tools = new QHBoxLayout;
    tools->addWidget(format_json);
    tools->addWidget(hex);
    tools->addWidget(new QLabel("QoS:", area));
    tools->addWidget(qos);
    tools->addWidget(retain);
    tools->addWidget(payload_note, 1);
    grid->addLayout(tools, 2, 1);
    return area;
}

// Disabling the group disables the fields in it but keeps their text, which is there again when
// MQTT 5 returns. publication() looks at the same state and leaves the properties out meanwhile.
void PublishWindow::set_mqtt5(bool mqtt5) {
    properties->setTitle(mqtt5 ? "MQTT 5 properties"
                               : "MQTT 5 properties (start with --mqtt-version 5)");
    properties->setEnabled(mqtt5);
}

QWidget* PublishWindow::build_properties_area(bool mqtt5) {
    properties = named(new QGroupBox(this), "MQTT 5 Properties");
    // Needs the group to exist, but not its fields: widgets added to a disabled group later are
    // disabled with it.
    set_mqtt5(mqtt5);
    auto* grid = new QGridLayout(properties);
    content_type = named(new QLineEdit(properties), "Content Type");
    payload_format = named(new QComboBox(properties), "Payload Format");
    // "Not set" takes index 0, so each index is one more than the value it stands for: index 1 is
    // format 0 and index 2 is format 1.
    payload_format->addItems({"Not set", "0: bytes", "1: UTF-8 text"});
    response_topic = named(new QLineEdit(properties), "Response Topic");
    correlation_data = named(new QLineEdit(properties), "Correlation Data");
    message_expiry = named(new QLineEdit(properties), "Message Expiry");
    message_expiry->setPlaceholderText("seconds");
    user_property_table =
        new NameValueTable(properties, {.table_name = "User Properties", .noun = "Property"},
                           NameValueTable::Buttons::under);
    // The table and its two buttons belong to user_property_table; these pointers are shortcuts to
    // them and own nothing.
    user_properties = user_property_table->table;
    user_properties->setMaximumHeight(110);
    add_user_property = user_property_table->add;
    remove_user_property = user_property_table->remove;

    grid->addWidget(new QLabel("Content type:", properties), 0, 0);
    grid->addWidget(content_type, 0, 1);
    grid->addWidget(new QLabel("Payload format:", properties), 0, 2);
    grid->addWidget(payload_format, 0, 3);
    grid->addWidget(new QLabel("Response topic:", properties), 1, 0);
    grid->addWidget(response_topic, 1, 1);
    grid->addWidget(new QLabel("Correlation data:", properties), 1, 2);
    grid->addWidget(correlation_data, 1, 3);
    grid->addWidget(new QLabel("Message expiry:", properties), 2, 0);
    grid->addWidget(message_expiry, 2, 1);
    grid->addWidget(new QLabel("User properties:", properties), 3, 0, Qt::AlignTop);
    grid->addWidget(user_property_table, 3, 1, 1, 3);
    return properties;
}

QWidget* PublishWindow::build_send_area() {
    auto* area = new QWidget(this);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    repeat_count = named(new QSpinBox(area), "Repeat Count");
    // A spin box starts at 0, which this range lifts to 1, so a new window is set to send a single
    // message.
    repeat_count->setRange(1, 100'000'000);
    repeat_interval = named(new QSpinBox(area), "Repeat Interval");
    // In milliseconds, so the longest interval is one hour; the reply timeout below has the same
    // limit, in seconds.
    repeat_interval->setRange(0, 3'600'000);
    repeat_interval->setValue(1000);
    repeat_interval->setSuffix(" ms");
    fill_in = named(new QCheckBox("Fill in", area), "Fill in");
    fill_in->setToolTip(
        "{{seq}}, {{now}}, {{epoch_ms}} and {{random:LOW:HIGH}} in the payload "
        "are filled in for each message");
    wait_for_reply = named(new QCheckBox("Wait for reply on", area), "Wait for reply on");
    reply_topic = named(new QLineEdit(area), "Reply Topic");
    reply_timeout = named(new QSpinBox(area), "Reply Timeout");
    reply_timeout->setRange(1, 3600);
    reply_timeout->setValue(10);
    reply_timeout->setSuffix(" s");
    publish = named(new QPushButton("Publish", area), "Publish");
    publish->setDefault(true);
    outcome = result_label(area, "Outcome");
    // Outcomes hold topics and the broker's words: text, never markup.
    outcome->setTextFormat(Qt::PlainText);
    // Lets the user mark and copy an outcome, such as an error text.
    outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long outcome wraps within the window rather than widen it past the screen.
    outcome->setWordWrap(true);
    // Wrapping breaks between words, so a long topic without blanks could still ask for more
    // width. Ignored makes the layout disregard the label's width hint, and the stretch given to
    // it below hands it the room left over.
    outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress = named(new QProgressBar(area), "Progress");
    // The bar starts hidden and the Stop button disabled, since nothing is being sent when the
    // window is made.
    progress->setVisible(false);
    stop = named(new QPushButton("Stop", area), "Stop");
    stop->setEnabled(false);
    reply = named(new QPlainTextEdit(area), "Reply");
    reply->setReadOnly(true);
    reply->setMaximumHeight(90);
    reply->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* repeat = new QHBoxLayout;
    repeat->addWidget(new QLabel("Send", area));
    repeat->addWidget(repeat_count);
    repeat->addWidget(new QLabel("times, every", area));
    repeat->addWidget(repeat_interval);
    repeat->addWidget(fill_in);
    repeat->addStretch();
    auto* waiting = new QHBoxLayout;
    waiting->addWidget(wait_for_reply);
    waiting->addWidget(reply_topic, 1);
    waiting->addWidget(new QLabel("within", area));
    waiting->addWidget(reply_timeout);
    auto* sending = new QHBoxLayout;
    sending->addWidget(publish);
    sending->addWidget(outcome, 1);
    sending->addWidget(progress);
    sending->addWidget(stop);
    grid->addLayout(repeat, 0, 0);
    grid->addLayout(waiting, 1, 0);
    grid->addLayout(sending, 2, 0);
    grid->addWidget(reply, 3, 0);
    return area;
}

// The panel makes the list and the buttons; the pointers taken from it are what PublishHistory
// connects to and fills.
QWidget* PublishWindow::build_history_area() {
    auto* panel = new HistoryPanel(
        this,
        {.list_name = "History",
         .tooltip = "Messages published in this run, newest first; click one to load it",
         .save_text = "Save…",
         .open_text = "Open…",
         .title = "History:",
         .with_note = false},
        HistoryPanel::Buttons::above);
    history = panel->list;
    save = panel->save;
    open = panel->open;
    return panel;
}

// toPlainText() would turn no-break spaces into ordinary ones and so change what is sent;
// toRawText() keeps them. It separates lines with U+2029, though, which is turned back here: the
// lines "a" and "b" give "a\nb".
QString PublishWindow::payload_text() const {
    QString text = payload->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// Reads the fields without changing them, so after a PayloadError the user's input is still there
// to correct. The topic is taken as typed and is not checked here.
Publication PublishWindow::publication() const {
    Publication message;
    message.topic = topic->text().toStdString();
    const std::string typed = payload_text().toStdString();
    // With the box ticked, "6869" gives the two bytes of "hi"; without it, the four characters
    // themselves are the payload, in UTF-8.
    message.payload = hex->isChecked() ? bytes_from_hex(typed) : typed;
    message.delivery = {.qos = qos->currentIndex(), .retain = retain->isChecked()};
    // Text left in the disabled fields is neither sent nor checked, so a bad expiry there does not
    // stop the message.
    if (!properties->isEnabled()) return message;
    MessageProperties& set = message.properties;
    set.content_type = given(content_type);
    // Undoes the shift made by "Not set": index 2 gives format 1, and index 0 leaves the property
    // unset.
    if (payload_format->currentIndex() > 0) set.payload_format = payload_format->currentIndex() - 1;
    set.response_topic = given(response_topic);
    set.correlation_data = given(correlation_data);
    if (const auto expiry = given(message_expiry)) set.message_expiry_s = expiry_seconds(*expiry);
    for (const NameValueRow& row : user_property_table->rows()) {
        // A wholly blank row is skipped, so one that was added but not filled in does no harm. A
        // name without a value is kept, with an empty value.
        if (row.name.empty() && row.value.empty()) continue;
        if (row.name.empty()) throw PayloadError("A user property has a value but no name");
        set.user_properties.push_back({row.name, row.value});
    }
    return message;
}

void PublishWindow::show_outcome(const QString& text, bool failed) {
    set_label(outcome, text, failed ? Colour::red : Colour::green);
}

// Overwrites each field that publication() reads, clearing those the message does not set, so
// nothing of the message shown before is mixed into it. The repeat and reply settings are left as
// they are.
void PublishWindow::show_publication(const Publication& message) {
    topic->setText(QString::fromStdString(message.topic));
    // Bytes that are not valid UTF-8 would be replaced in a QString and lost, so they are shown as
    // hex. The box has to match the text, because publication() decodes by it.
    const bool binary = utf8::first_invalid_byte(message.payload).has_value();
    hex->setChecked(binary);
    payload->setPlainText(
        QString::fromStdString(binary ? hex_of(message.payload) : message.payload));
    qos->setCurrentIndex(message.delivery.qos);
    retain->setChecked(message.delivery.retain);
    const MessageProperties& set = message.properties;
    const auto show = [](QLineEdit* entry, const std::optional<std::string>& text) {
        entry->setText(QString::fromStdString(text.value_or("")));
    };
    show(content_type, set.content_type);
    // The opposite shift to the one in publication(): format 0 selects index 1, and no format
    // selects "Not set".
    payload_format->setCurrentIndex(set.payload_format ? *set.payload_format + 1 : 0);
    show(response_topic, set.response_topic);
    show(correlation_data, set.correlation_data);
    message_expiry->setText(set.message_expiry_s ? QString::number(*set.message_expiry_s) : "");
    // Passed on even when empty, so that the rows of an earlier message do not stay.
    std::vector<NameValueRow> rows;
    for (const UserProperty& pair : set.user_properties) rows.push_back({pair.name, pair.value});
    user_property_table->show_rows(rows);
}

}  // namespace pelworth
