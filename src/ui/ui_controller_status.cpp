#include "error.h"
#include "status_text.h"
#include "ui_controller.h"

namespace pelworth {

namespace {

// Past this a huge payload would hold the window while the area lays it out; the rest is summed
// up in one line.
constexpr std::size_t MAX_SHOWN_BYTES = 256 * 1024;
// Payloads up to this size are rendered at once; larger ones on a worker, so that parsing them
// never holds the window.
constexpr std::size_t RENDER_AT_ONCE_BYTES = 64 * 1024;

struct Rendering {
    std::string shown;
    std::optional<std::string> failure;
};

// The whole payload is rendered, so that the cut counts all that is left out and a failure
// anywhere in it is reported; what was rendered before a failure is shown.
Rendering render(std::string_view payload) {
    Rendering result;
    std::string rendered;
    try {
        render_status(parse_document(payload), rendered);
    } catch (const Error& e) {
        result.failure = e.what();
    }
    result.shown = shown_part(rendered, MAX_SHOWN_BYTES);
    return result;
}

}  // namespace

void UIController::_update_message_status() {
    const QModelIndexList selected = view_->mqtt_message_list->selectionModel()->selectedIndexes();
    const bool selection_mode = !selected.isEmpty();
    const ReceivedMessage* message = nullptr;
    if (selection_mode) {
        view_->mqtt_live_status_button->setEnabled(true);
        // The row carries its message, so a row whose text cannot be cut into fields still finds
        // it.
        message = message_list_model_->message_at(selected.front().row());
    } else {
        message = intake_.latest();
    }
    const bool wanted = message != nullptr && message->id != selected_message_id_ &&
                        message->id != rendering_message_id_;
    const bool at_once = wanted && message->payload().size() <= RENDER_AT_ONCE_BYTES;
    // A rendering on its way is not interrupted (a parse cannot be): it is no longer wanted, and
    // the first refresh after it starts the one wanted now.
    if (wanted && !at_once && status_worker_.busy()) {
        rendering_message_id_.reset();
    } else if (wanted) {
        if (selection_mode) _update_app_status("Showing Message Status for user selected message.");
        delete_text(view_->status_list_text);
        const MessageId id = message->id;
        if (at_once) {
            rendering_message_id_.reset();
            const Rendering rendering = render(message->payload());
            show_status_rendering(id, rendering.shown, rendering.failure);
        } else {
            rendering_message_id_ = id;
            status_worker_.start([this, id, payload = std::string(message->payload())](
                                     const std::atomic<bool>&, unsigned long) {
                Rendering rendering = render(payload);
                QMetaObject::invokeMethod(
                    this,
                    [this, id, rendering = std::move(rendering)] {
                        status_worker_.done();
                        if (rendering_message_id_ != id) return;
                        rendering_message_id_.reset();
                        show_status_rendering(id, rendering.shown, rendering.failure);
                    },
                    Qt::QueuedConnection);
            });
        }
    }
    status_refresh_timer_.start();
}

void UIController::show_status_rendering(const MessageId& id, const std::string& shown,
                                         const std::optional<std::string>& failure) {
    insert_text(view_->status_list_text, QString::fromStdString(shown));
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
