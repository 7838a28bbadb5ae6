/*
 * Builds the connect dialog, fills it from a connection profile and turns the fields back into
 * one. The constructor does everything in order: it makes the widgets, shows the current setup,
 * lists the saved profiles and then blocks until the dialog closes. Meanwhile, choosing a profile
 * refills the fields, and saving one hands it to the callback, whose answer appears in the note
 * beside the list. Confirming stores the outcome in public members, which stay empty after a
 * cancel.
 */
#include "ui/connection/connect_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QVBoxLayout>

#include "ui/common/accessible_name.h"
#include "ui/common/result_label.h"

namespace pelworth {

namespace {

const QString NO_PROFILE = "(none)";
// MQTT carries the keepalive in two bytes, so this is the largest value that can be sent.
constexpr int MOST_KEEPALIVE_SECONDS = 65535;

QString text_of(const std::optional<std::string>& value) {
    return QString::fromStdString(value.value_or(""));
}

// Blank counts as absent: "  " gives nullopt and " abc " gives "abc". Together with text_of, an
// absent value survives being shown and read back.
std::optional<std::string> optional_text(const QLineEdit* entry) {
    const QString text = entry->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

// The widgets must exist before fill and show_profiles use them, and exec comes last because it
// returns only once the dialog has closed. The caller can therefore test the result right after
// construction.
MqttConnectDialog::MqttConnectDialog(QWidget* parent, const QString& title,
                                     const ConnectionProfile& current,
                                     const std::vector<ConnectionProfile>& profiles,
                                     SaveProfile save)
    : QDialog(parent), save_(std::move(save)) {
    setWindowTitle(title);
    build();
    fill(current);
    show_profiles(profiles, QString::fromStdString(current.name));
    // The signal comes only from a choice by the user, so setting the index in show_profiles does
    // not overwrite the fields. Entry 0 is "(none)", so index 2 loads profiles_[1]; choosing
    // "(none)" leaves the fields as they are.
    connect(profile, &QComboBox::activated, this, [this](int index) {
        if (index > 0) fill(profiles_[static_cast<std::size_t>(index - 1)]);
    });
    connect(save_profile_button, &QPushButton::clicked, this, [this] { ask_name_and_save(); });
    address->setFocus();
    exec();
}

void MqttConnectDialog::build() {
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    layout->addLayout(grid);
    const auto entry = [this](const QString& name) { return named(new QLineEdit(this), name); };
    // A field goes in the column right of its label, so the grid holds two pairs: columns 0 and 1,
    // and columns 2 and 3.
    const auto add = [&](int row, int column, const QString& label, QWidget* field) {
        auto* text = new QLabel(label, this);
        text->setContentsMargins(5, 5, 5, 5);
        text->setBuddy(field);
        grid->addWidget(text, row, column, Qt::AlignLeft);
        grid->addWidget(field, row, column + 1);
    };

    profile = named(new QComboBox(this), "Profile");
    save_profile_button = named(new QPushButton("Save As Profile…", this), "Save As Profile");
    auto* profile_row = new QHBoxLayout();
    profile_row->addWidget(profile, 1);
    profile_row->addWidget(save_profile_button);
    auto* profile_label = new QLabel("Profile:", this);
    profile_label->setContentsMargins(5, 5, 5, 5);
    grid->addWidget(profile_label, 0, 0, Qt::AlignLeft);
    grid->addLayout(profile_row, 0, 1);
    profile_note = result_label(this, "Profile note");
    grid->addWidget(profile_note, 0, 2, 1, 2);

    address = entry("Broker Address");
    username = entry("Username");
    password = entry("Password");
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet("lineedit-password-character: 42");
    mqtt_version = named(new QComboBox(this), "MQTT Version");
    // The positions matter: fill and read_fields take index 1 as version 5 and index 0 as 3.1.1.
    mqtt_version->addItems({"3.1.1", "5"});
    client_id = entry("Client ID");
    keepalive = named(new QSpinBox(this), "Keepalive");
    keepalive->setRange(0, MOST_KEEPALIVE_SECONDS);
    keepalive->setSuffix(" s");
    clean_session = named(new QCheckBox("Clean session", this), "Clean session");
    add(1, 0, "Broker Address:", address);
    add(2, 0, "Username (optional):", username);
    add(3, 0, "Password (optional):", password);
    add(4, 0, "MQTT Version:", mqtt_version);
    add(5, 0, "Client ID (optional):", client_id);
    add(6, 0, "Keepalive:", keepalive);
    grid->addWidget(clean_session, 7, 1);

    ca_file = entry("CA File");
    cert_file = entry("Client Certificate");
    key_file = entry("Client Key");
    will_topic = entry("Last Will Topic");
    will_payload = entry("Last Will Payload");
    will_qos = named(new QSpinBox(this), "Last Will QoS");
    will_qos->setRange(0, 2);
    will_retain = named(new QCheckBox("Retain the last will", this), "Retain the last will");
    add(1, 2, "CA File (optional):", ca_file);
    add(2, 2, "Client Certificate:", cert_file);
    add(3, 2, "Client Key:", key_file);
    add(4, 2, "Last Will Topic:", will_topic);
    add(5, 2, "Last Will Payload:", will_payload);
    add(6, 2, "Last Will QoS:", will_qos);
    grid->addWidget(will_retain, 7, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &MqttConnectDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// The password field is left alone, so a password already typed stays when another profile is
// chosen.
void MqttConnectDialog::fill(const ConnectionProfile& shown) {
    address->setText(QString::fromStdString(shown.address));
    username->setText(text_of(shown.username));
    mqtt_version->setCurrentIndex(shown.version == MqttVersion::v5 ? 1 : 0);
    client_id->setText(text_of(shown.session.client_id));
    keepalive->setValue(shown.session.keepalive_seconds);
    clean_session->setChecked(shown.session.clean_session);
    ca_file->setText(text_of(shown.ca_file));
    cert_file->setText(text_of(shown.cert_file));
    key_file->setText(text_of(shown.key_file));
    // A profile without a last will gets the default one, which replaces will fields left by the
    // profile shown before.
    const LastWill will = shown.session.will.value_or(LastWill{});
    will_topic->setText(QString::fromStdString(will.topic));
    will_payload->setText(QString::fromStdString(will.payload));
    will_qos->setValue(will.qos);
    will_retain->setChecked(will.retain);
}

// Entry i + 1 of the list stands for profiles_[i], so the two are always replaced together.
// findText gives -1 for a name that is not listed, which max turns into 0, the "(none)" entry.
void MqttConnectDialog::show_profiles(const std::vector<ConnectionProfile>& profiles,
                                      const QString& selected) {
    profiles_ = profiles;
    profile->clear();
    profile->addItem(NO_PROFILE);
    for (const ConnectionProfile& kept : profiles_)
        profile->addItem(QString::fromStdString(kept.name));
    const int index = selected.isEmpty() ? 0 : profile->findText(selected);
    profile->setCurrentIndex(std::max(index, 0));
}

void MqttConnectDialog::show_saved(const std::vector<ConnectionProfile>& profiles,
                                   const QString& name) {
    show_profiles(profiles, name);
    // Takes away the red that an earlier failure may have left.
    profile_note->setStyleSheet({});
    profile_note->setText("Saved profile \"" + name + "\"");
}

void MqttConnectDialog::show_profile_failure(const QString& why) {
    profile_note->setText(why);
    profile_note->setStyleSheet("color: red");
}

ConnectionProfile MqttConnectDialog::read_fields() const {
    ConnectionProfile read;
    // Edited fields keep the chosen profile's name; with "(none)" chosen the name stays empty.
    if (profile->currentIndex() > 0) read.name = profile->currentText().toStdString();
    read.address = address->text().trimmed().toStdString();
    read.username = optional_text(username);
    read.version = mqtt_version->currentIndex() == 1 ? MqttVersion::v5 : MqttVersion::v3_1_1;
    read.ca_file = optional_text(ca_file);
    read.cert_file = optional_text(cert_file);
    read.key_file = optional_text(key_file);
    read.session.client_id = optional_text(client_id);
    read.session.keepalive_seconds = keepalive->value();
    read.session.clean_session = clean_session->isChecked();
    // The topic decides whether there is a last will: without one, the payload, QoS and retain
    // fields are ignored. The payload is kept untrimmed, since spaces may be part of the message.
    if (const auto topic = optional_text(will_topic))
        read.session.will = LastWill{.topic = *topic,
                                     .payload = will_payload->text().toStdString(),
                                     .qos = will_qos->value(),
                                     .retain = will_retain->isChecked()};
    return read;
}

void MqttConnectDialog::ask_name_and_save() {
    bool given = false;
    const QString name =
        QInputDialog::getText(this, "Save As Profile", "Profile name:", QLineEdit::Normal,
                              profile->currentIndex() > 0 ? profile->currentText() : QString(),
                              &given)
            .trimmed();
    // Cancelling the question or giving a blank name saves nothing and leaves the note as it was.
    if (!given || name.isEmpty()) return;
    ConnectionProfile kept = read_fields();
    kept.name = name.toStdString();
    // Without a client id the broker could not match a later connection to the session it kept, so
    // such a profile is turned down before the callback is called.
    if (!kept.session.clean_session && !kept.session.client_id) {
        show_profile_failure("A kept session needs a client id");
        return;
    }
    profile_note->setStyleSheet({});
    // Set before the callback, so that it cannot overwrite an answer that comes back during the
    // call.
    profile_note->setText("Saving…");
    save_(*this, kept);
}

// Both members must be filled before the base class closes the dialog. The three texts are kept as
// typed, while the setup holds them trimmed; the password is passed on only through result.
void MqttConnectDialog::accept() {
    result = {address->text(), username->text(), password->text()};
    setup = read_fields();
    QDialog::accept();
}

}  // namespace pelworth
