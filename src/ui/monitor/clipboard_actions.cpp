/*
 * Adds two copy actions to the message rows and serves them by reading the chosen message from the
 * store at the moment of the click. A failed read goes to the status line and leaves the clipboard
 * as it was.
 */
#include "ui/monitor/clipboard_actions.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/common/error.h"
#include "core/payload/payload_document.h"

namespace pelworth {

ClipboardActions::ClipboardActions(MonitorController& monitor, StatusLine& status_line)
    : monitor_(monitor), status_line_(status_line) {
    monitor_.add_row_action("Copy Topic", [this](std::size_t message) { copy_topic(message); });
    monitor_.add_row_action("Copy Payload", [this](std::size_t message) { copy_payload(message); });
}

void ClipboardActions::copy_topic(std::size_t message) {
    try {
        // Only the topic is wanted, so the read asks for 0 bytes of payload.
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(monitor_.store().read(message, 0).topic));
    } catch (const Error& e) {
        status_line_.show(QString("Cannot read the message: ") + e.what(), Severity::error);
    }
}

void ClipboardActions::copy_payload(std::size_t message) {
    try {
        const std::string payload = monitor_.store().read(message).payload;
        std::string shown = payload;
        // The list keeps payloads that are JSON; one that no longer reads as such goes as kept.
        try {
            // If parsing throws, the assignment never happens and shown still holds the payload as
            // read. Other errors pass on to the outer handler.
            shown = indented_json(parse_document(payload));
        } catch (const PayloadError&) {
        }
        QGuiApplication::clipboard()->setText(QString::fromStdString(shown));
    } catch (const Error& e) {
        status_line_.show(QString("Cannot read the message: ") + e.what(), Severity::error);
    }
}

}  // namespace pelworth
