/*
 * Writes status text to the label: show does so directly, while post leaves the text in posted_
 * under the mutex for show_posted to collect through relay_.
 */
#include "ui/window/status_line.h"

#include "ui/window/ui_view.h"

namespace pelworth {

void StatusLine::show(const QString& text, Severity severity) {
    if (severity == Severity::error)
        set_label(label_, "ERROR:  " + text, Colour::red);
    else
        set_label(label_, text, Colour::grey);
}

void StatusLine::post(const QString& text, Severity severity) {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        // A text still waiting already has its update requested, and that update will take this
        // newer one.
        queued = posted_.has_value();
        posted_ = Text{text, severity};
    }
    if (!queued) relay_.post([this] { show_posted(); });
}

void StatusLine::show_posted() {
    std::optional<Text> posted;
    {
        std::lock_guard lock(mutex_);
        posted.swap(posted_);
    }
    if (posted) show(posted->text, posted->severity);
}

}  // namespace pelworth
