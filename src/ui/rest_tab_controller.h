#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "core/rest/rest_client.h"
#include "ui/ui_view.h"
#include "ui/worker.h"

class QTextDocument;

namespace pelworth {

// The REST tab: sends the request on a worker (Send stays disabled until its outcome is shown),
// shows the status in green or red and the body as indented JSON, and copies a response into the
// request body. A large response is laid out on a second worker so that the window never stops.
class RestTabController : public QObject {
  public:
    RestTabController(UIView& view, RestClient& rest);

    void send_request();
    void copy_response();
    bool requesting() const { return request_worker_.busy(); }

  private:
    void show_request_outcome(const QString& status, Colour colour, const QString& body);
    // Replaces the response area's text. A large text becomes a document on a worker and is
    // swapped in when ready, so that the window does not stop while Qt lays it out.
    void show_response(const QString& text);
    void adopt_response_document(std::unique_ptr<QTextDocument> document);

    UIView& view_;
    RestClient& rest_;
    std::unique_ptr<TextSelection> selected_request_type_;
    // The whole response last shown, which the area may show only in part.
    QString response_text_;
    unsigned long responses_shown_ = 0;
    Worker request_worker_;
    Worker layout_worker_;
};

}  // namespace pelworth
