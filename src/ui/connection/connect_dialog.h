#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "core/profile/connection_profile.h"

namespace pelworth {

// The modal dialog in which the user names the broker and the credentials, or picks a saved
// profile. Opening it returns once it has closed; `result` holds the three texts and `setup`
// the rest of the connection when the user confirmed.
class MqttConnectDialog : public QDialog {
  public:
    // Told the profile to save under the name the user gave; its answer comes back through
    // `show_saved` or `show_profile_failure`.
    using SaveProfile = std::function<void(MqttConnectDialog&, const ConnectionProfile&)>;

    MqttConnectDialog(QWidget* parent, const QString& title, const ConnectionProfile& current,
                      const std::vector<ConnectionProfile>& profiles, SaveProfile save);

    void show_profiles(const std::vector<ConnectionProfile>& profiles, const QString& selected);
    void show_saved(const std::vector<ConnectionProfile>& profiles, const QString& name);
    void show_profile_failure(const QString& why);
    void accept() override;

    QComboBox* profile = nullptr;
    QPushButton* save_profile_button = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* username = nullptr;
    QLineEdit* password = nullptr;
    QComboBox* mqtt_version = nullptr;
    QLineEdit* client_id = nullptr;
    QSpinBox* keepalive = nullptr;
    QCheckBox* clean_session = nullptr;
    QLineEdit* ca_file = nullptr;
    QLineEdit* cert_file = nullptr;
    QLineEdit* key_file = nullptr;
    QLineEdit* will_topic = nullptr;
    QLineEdit* will_payload = nullptr;
    QSpinBox* will_qos = nullptr;
    QCheckBox* will_retain = nullptr;
    QLabel* profile_note = nullptr;

    std::optional<std::array<QString, 3>> result;
    std::optional<ConnectionProfile> setup;

  private:
    void build();
    void fill(const ConnectionProfile& profile);
    // What the fields say now, under the chosen profile's name.
    ConnectionProfile read_fields() const;
    void ask_name_and_save();

    std::vector<ConnectionProfile> profiles_;
    SaveProfile save_;
};

}  // namespace pelworth
