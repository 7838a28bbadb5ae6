#include "core/error.h"
#include "core/monitor/status_text.h"
#include "ui/ui_controller.h"

namespace pelworth {

namespace {

// Past this a huge payload would hold the window while the area lays it out; the rest is summed
// up in one line.
constexpr std::size_t MAX_SHOWN_BYTES = 256 * 1024;
constexpr std::size_t MAX_SHOWN_LINE_BYTES = 10000;
// Payloads up to this size are rendered at once; larger ones on a worker, so that parsing them
// never holds the window.
constexpr std::size_t RENDER_AT_ONCE_BYTES = 64 * 1024;

struct Rendering {
    std::string shown;
    std::optional<std::string> failure;
};

// The whole payload is rendered, so that the cut counts all that is left out and a failure
// anywhere in it is reported; what was rendered before a failure is shown.
Rendering render(const MessageStore& store, std::size_t index) {
    Rendering result;
    std::string rendered;
    try {
        render_status(parse_document(store.read(index).payload), rendered);
    } catch (const Error& e) {
        result.failure = e.what();
    }
    result.shown = shown_part(rendered, MAX_SHOWN_BYTES, MAX_SHOWN_LINE_BYTES);
    return result;
}

}  // namespace

void UIController::_update_message_status() {
    const QModelIndexList selected = view_->mqtt_message_list->selectionModel()->selectedIndexes();
    const bool selection_mode = !selected.isEmpty();
    std::optional<std::size_t> message;
    if (selection_mode) {
        view_->mqtt_live_status_button->setEnabled(true);
        // The row knows its message, so a row whose text cannot be cut into fields still finds
        // it.
        message = message_list_model_->message_index(selected.front().row());
    } else if (const std::size_t kept = intake_.store().size(); kept > 0) {
        message = kept - 1;
    }
    const std::optional<MessageId> id =
        message ? std::optional(intake_.store().id(*message)) : std::nullopt;
    const bool wanted = id && id != selected_message_id_ && id != rendering_message_id_;
    const bool at_once = wanted && intake_.store().payload_size(*message) <= RENDER_AT_ONCE_BYTES;
    // A rendering on its way is not interrupted (a parse cannot be): it is no longer wanted, and
    // the first refresh after it starts the one wanted now.
    if (wanted && !at_once && status_worker_.busy()) {
        rendering_message_id_.reset();
    } else if (wanted) {
        if (selection_mode) _update_app_status("Showing Message Status for user selected message.");
        delete_text(view_->status_list_text);
        if (at_once) {
            rendering_message_id_.reset();
            const Rendering rendering = render(intake_.store(), *message);
            show_status_rendering(*message, *id, rendering.shown, rendering.failure);
        } else {
            rendering_message_id_ = id;
            // The store may be cleared meanwhile; the result is then no longer wanted.
            status_worker_.start(
                [this, id = *id, index = *message](const std::atomic<bool>&, unsigned long) {
                    Rendering rendering = render(intake_.store(), index);
                    QMetaObject::invokeMethod(
                        this,
                        [this, index, id, rendering = std::move(rendering)] {
                            status_worker_.done();
                            if (rendering_message_id_ != id) return;
                            rendering_message_id_.reset();
                            show_status_rendering(index, id, rendering.shown, rendering.failure);
                        },
                        Qt::QueuedConnection);
                });
        }
    }
    status_refresh_timer_.start();
}

void UIController::show_status_rendering(std::size_t index, const MessageId& id,
                                         const std::string& shown,
                                         const std::optional<std::string>& failure) {
    insert_text(view_->status_list_text, QString::fromStdString(shown));
    shown_message_ = index;
    if (!failure) {
        selected_message_id_ = id;
        return;
    }
    // The message stays the one to show, so the next refresh tries again.
    _update_app_status("Cannot display Message Status! Malformed payload?", true);
    console_.print_line("Cannot display the message status: " + *failure);
}

void UIController::show_live_status() {
    view_->mqtt_live_status_button->setEnabled(false);
    view_->mqtt_message_list->clearSelection();
    view_->mqtt_message_list->scrollToTop();
    _update_app_status("Showing the live Message Status for incoming messages.");
}

}  // namespace pelworth
