#include "error.h"
#include "rest_client.h"
#include "ui_controller.h"

namespace pelworth {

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
    delete_text(view->response_body);
    insert_text(view->response_body, QString::fromStdString(output));
}

void UIController::copy_response() {
    const QString copied = read_text(view->response_body);
    delete_text(view->request_body);
    insert_text(view->request_body, copied);
}

}  // namespace pelworth
