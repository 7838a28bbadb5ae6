/*
 * Adds a row action that compares a message with the one before it on its topic. Both messages are
 * read and parsed before the window is touched, so a failure or a missing predecessor leaves an
 * open comparison unchanged.
 */
#include "ui/monitor/compare_controller.h"

#include "core/common/error.h"
#include "core/monitor/member_changes.h"

namespace pelworth {

CompareController::CompareController(UIView& view, MonitorController& monitor,
                                     StatusLine& status_line)
    : view_(view), monitor_(monitor), status_line_(status_line) {
    monitor_.add_row_action("Compare With Previous",
                            [this](std::size_t message) { compare(message); });
}

void CompareController::compare(std::size_t message) {
    const MessageStore& store = monitor_.store();
    std::vector<MemberChange> changes;
    ReceivedMessage later;
    ReceivedMessage earlier;
    try {
        later = store.read(message);
        const std::optional<std::size_t> previous = store.previous_on_topic(message);
        // This tests whether there is a value, not the number: message 0 is a valid predecessor.
        if (!previous) {
            status_line_.show(QString::fromStdString("No earlier message on " + later.topic));
            return;
        }
        earlier = store.read(*previous);
        changes = member_changes(parse_document(earlier.payload), parse_document(later.payload));
    } catch (const Error& e) {
        status_line_.show(e.what(), Severity::error);
        return;
    }
    // The window deletes itself on closing, which sets window_ to null; one still open is filled
    // again.
    if (!window_) window_ = new CompareWindow(&view_);
    window_->show_changes(later.topic, changes);
    window_->show();
    window_->raise();
}

}  // namespace pelworth
