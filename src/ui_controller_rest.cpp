#include <QPlainTextDocumentLayout>
#include <QTextDocument>

#include "error.h"
#include "rest_client.h"
#include "ui_controller.h"

namespace pelworth {

namespace {

// Below this a text is set at once; above it, building Qt's document (a block per line) takes
// long enough to notice. A text of few lines gains nothing from a worker: its cost is the layout
// of its long lines, which only the GUI thread may do.
constexpr qsizetype LARGE_RESPONSE_CHARS = 512 * 1024;
constexpr qsizetype MANY_LINES = 10000;

}  // namespace

void UIController::configure_rest_tab() {
    selected_request_type = std::make_unique<TextSelection>(view.get());
    for (const std::string_view name : REQUEST_TYPE_NAMES)
        view->add_request_type(QString::fromLatin1(name.data(), static_cast<int>(name.size())), *selected_request_type);
    selected_request_type->set("GET");
    view->request_base_url_entry->setText(QString::fromStdString(RestClient::base_url));
    connect(view->request_send_button, &QPushButton::clicked, this, [this] { send_request(); });
    connect(view->response_copy_button, &QPushButton::clicked, this, [this] { copy_response(); });
}

void UIController::send_request() {
    const std::string base_url = view->request_base_url_entry->text().toStdString();
    const std::string endpoint = view->request_url_entry->text().toStdString();
    const std::string body_text = read_text(view->request_body).toStdString();
    try {
        RestClient::set_base_url(base_url);
    } catch (const Error&) {
        return;
    }
    std::string output;
    try {
        const auto response =
            RestClient::make_request(selected_request_type->get().toStdString(), endpoint, body_text);
        if (!response) throw RequestError("No response came back");
        try {
            output = indented_json(response->json());
        } catch (const PayloadError&) {
            output = indented_json(Value(response->body));
        }
        set_label(view->response_status,
                  QString::number(response->status_code) + (response->ok() ? " OK" : " ERROR"),
                  response->ok() ? Colour::green : Colour::red);
    } catch (const Error& e) {
        output = e.what();
        set_label(view->response_status, "??? ERROR", Colour::red);
    }
    show_response(QString::fromStdString(output));
}

void UIController::show_response(const QString& text) {
    const unsigned long generation = ++response_generation_;
    response_in_preparation_.reset();
    if (text.size() < LARGE_RESPONSE_CHARS || text.count(QLatin1Char('\n')) < MANY_LINES) {
        delete_text(view->response_body);
        insert_text(view->response_body, text);
        return;
    }
    if (response_preparation_.joinable()) response_preparation_.join();
    delete_text(view->response_body);
    insert_text(view->response_body, QString("[preparing %1 characters for display]").arg(text.size()));
    response_in_preparation_ = text;
    response_preparation_ = std::thread([this, generation, text, font = view->response_body->font(), gui = thread()] {
        auto* document = new QTextDocument;
        document->setDocumentLayout(new QPlainTextDocumentLayout(document));
        document->setDefaultFont(font);
        document->setUndoRedoEnabled(false);
        // Only the blocks are built here: laid-out text holds font engines of the thread that made it.
        document->setPlainText(text);
        document->moveToThread(gui);
        QMetaObject::invokeMethod(
            this, [this, generation, document] { adopt_response_document(generation, document); },
            Qt::QueuedConnection);
    });
}

void UIController::adopt_response_document(unsigned long generation, QTextDocument* document) {
    // A newer response replaced this one; its own worker may still be busy and is not waited for.
    if (generation != response_generation_) {
        delete document;
        return;
    }
    response_preparation_.join();
    response_in_preparation_.reset();
    // A document that is the area's child is deleted when the next one replaces it.
    document->setParent(view->response_body);
    view->response_body->setDocument(document);
}

void UIController::copy_response() {
    const QString copied =
        response_in_preparation_ ? *response_in_preparation_ + QLatin1Char('\n') : read_text(view->response_body);
    delete_text(view->request_body);
    insert_text(view->request_body, copied);
}

}  // namespace pelworth
