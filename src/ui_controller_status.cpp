#include "console.h"
#include "error.h"
#include "ui_controller.h"
#include "utf8.h"

namespace pelworth {

namespace {

constexpr std::size_t KEY_WIDTH = 30;
constexpr int NESTED_INDENT = 3;
// A text area lays out everything it holds; past this a huge payload would hold the window for
// seconds, so the rest is summed up in one line. The whole payload is still rendered, so that the
// line counts all that is left out and a failure anywhere in it is reported.
constexpr std::size_t MAX_SHOWN_BYTES = 256 * 1024;

QString shown_part(const std::string& rendered) {
    if (rendered.size() <= MAX_SHOWN_BYTES) return QString::fromStdString(rendered);
    std::size_t cut = MAX_SHOWN_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(rendered[cut]) & 0xC0) == 0x80) --cut;
    return QString::fromStdString(rendered.substr(0, cut)) +
           QString("\n[%1 more bytes not shown]\n").arg(rendered.size() - cut);
}

bool starts_with_object(const Value& value) {
    const auto* array = value.as<Value::Array>();
    return array != nullptr && !array->empty() && array->front().is<Value::Object>();
}

}  // namespace

void UIController::_update_message_status() {
    const QModelIndexList selected = view->mqtt_message_list->selectionModel()->selectedIndexes();
    const bool selection_mode = !selected.isEmpty();
    const ReceivedMessage* message = nullptr;
    if (selection_mode) {
        view->mqtt_live_status_button->setEnabled(true);
        // The row carries its message, so a row whose text cannot be cut into fields still finds it.
        message = message_list_model->message_at(selected.front().row());
    } else {
        std::lock_guard lock(intake_lock);
        message = latest_message;
    }
    if (message != nullptr && message->id != selected_message_id) {
        if (selection_mode) _update_app_status("Showing Message Status for user selected message.");
        delete_text(view->status_list_text);
        std::string rendered;
        try {
            _print_dictionary(_decode_payload(message->payload()), 0, rendered);
            insert_text(view->status_list_text, shown_part(rendered));
            selected_message_id = message->id;
        } catch (const Error& e) {
            insert_text(view->status_list_text, shown_part(rendered));
            _update_app_status("Cannot display Message Status! Malformed payload?", true);
            console::print_line(std::string("Cannot display the message status: ") + e.what());
        }
    }
    view->after(STATUS_REFRESH_MS, [this] { _update_message_status(); });
}

void UIController::_print_dictionary(const Value& dictionary, int padding, std::string& out) const {
    const auto* members = dictionary.as<Value::Object>();
    if (members == nullptr) throw PayloadError("the payload is not an object");
    for (const Member& member : *members) {
        out.append(static_cast<std::size_t>(padding), ' ');
        utf8::append_padded(out, member.key + ": ", KEY_WIDTH);
        if (starts_with_object(member.value)) {
            for (const Value& element : *member.value.as<Value::Array>()) {
                out += '\n';
                _print_dictionary(element, NESTED_INDENT, out);
            }
        } else {
            append_value_text(out, member.value);
            out += '\n';
        }
    }
}

void UIController::show_live_status() {
    view->mqtt_live_status_button->setEnabled(false);
    view->mqtt_message_list->clearSelection();
    view->mqtt_message_list->scrollToTop();
    _update_app_status("Showing the live Message Status for incoming messages.");
}

}  // namespace pelworth
