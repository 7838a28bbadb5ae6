#pragma once

#include <QLabel>
#include <QString>
#include <mutex>
#include <optional>

#include "ui/common/gui_relay.h"

namespace pelworth {

enum class Severity { normal, error };

// The footer's one line of news: the latest status text in grey, or an error, prefixed by
// "ERROR:  ", in red. Every feature writes it through this object.
class StatusLine {
  public:
    // The texts hold topics and the broker's words: shown as text, never as markup.
    explicit StatusLine(QLabel* label) : label_(label) { label_->setTextFormat(Qt::PlainText); }

    // On the GUI thread.
    void show(const QString& text, Severity severity = Severity::normal);
    // From any thread, without waiting for the GUI thread. Texts posted faster than the GUI
    // thread shows them make one update, with the latest text, not one per call.
    void post(const QString& text, Severity severity);

  private:
    struct Text {
        QString text;
        Severity severity;
    };
    void show_posted();

    QLabel* label_;
    std::mutex mutex_;
    std::optional<Text> posted_;
    // Last, so that an update still waiting goes before the rest.
    GuiRelay relay_;
};

}  // namespace pelworth
