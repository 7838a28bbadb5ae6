#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/rest/rest_client.h"
#include "core/rest/saved_requests.h"
#include "ui/common/worker.h"
#include "ui/rest/environment_editor.h"
#include "ui/rest/request_panel.h"
#include "ui/window/ui_view.h"

class QTextDocument;

namespace pelworth {

// The REST tab: sends the request on a worker (Send stays disabled until its outcome is shown),
// shows the status in green or red and the body as indented JSON, and copies a response into the
// request body. A large response is laid out on a second worker so that the window never stops.
// Beside the Parts' widgets: headers and authentication, the time, size and headers of what came
// back, the history of this run, saved requests, and Escape to cancel.
class RestTabController : public QObject {
  public:
    RestTabController(UIView& view, RestClient& rest);

    void send_request();
    void copy_response();
    // Escape: the request waiting for its response ends, and the status says so.
    void cancel_request();
    bool requesting() const { return request_worker_.busy(); }

    RequestPanel& panel() { return *panel_; }
    EnvironmentEditor& environments() { return *environments_; }
    QLabel& timing() { return *timing_; }
    // The request in the tab, added to the requests kept in `file` (made if need be).
    void save_request(const std::filesystem::path& file);
    // The file's requests, at the top of the history. Both read and write on a worker and say
    // how it went in the history note.
    void open_requests(const std::filesystem::path& file);
    bool using_file() const { return file_worker_.busy(); }
    // The history's request at `row` as a curl command, on the clipboard.
    void copy_as_curl(int row);
    // The last response's body as received, into `file`, on a worker; the timing's place says
    // how it went.
    void save_response(const std::filesystem::path& file);
    QPushButton* save_response_button() const { return save_response_; }

  private:
    void show_request_outcome(const QString& status, Colour colour, const QString& body);
    // Replaces the response area's text. A large text becomes a document on a worker and is
    // swapped in when ready, so that the window does not stop while Qt lays it out.
    void show_response(const QString& text);
    void adopt_response_document(std::unique_ptr<QTextDocument> document);
    SavedRequest request_in_tab() const;
    void load_request(const SavedRequest& request);
    void add_to_history(const SavedRequest& request, const QString& outcome);
    void choose_file_to_save();
    // Says so when a save or an open is still on its way.
    bool refuse_while_busy();
    void choose_file_to_open();
    void show_history_menu(const QPoint& position);

    UIView& view_;
    RestClient& rest_;
    std::unique_ptr<TextSelection> selected_request_type_;
    // The whole response last shown, which the area may show only in part.
    QString response_text_;
    unsigned long responses_shown_ = 0;
    RequestPanel* panel_;
    QLabel* timing_;
    std::vector<SavedRequest> history_;  // newest first, as the list shows it
    std::optional<SavedRequest> in_flight_;
    std::unique_ptr<EnvironmentEditor> environments_;
    QPushButton* save_response_;
    // The last response's body as received, for Save Response.
    std::shared_ptr<const std::string> response_received_;
    Worker request_worker_;
    Worker layout_worker_;
    Worker file_worker_;
    // Lets go of the response that a new one replaces: its text and bytes, up to hundreds of MB,
    // freed on the GUI thread held it some 20 ms.
    Worker release_worker_;
};

}  // namespace pelworth
