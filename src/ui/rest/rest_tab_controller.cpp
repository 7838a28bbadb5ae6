#include "ui/rest/rest_tab_controller.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextDocumentLayout>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <utility>

#include "core/common/by_name.h"
#include "core/common/error.h"
#include "core/files/whole_file.h"
#include "core/rest/curl_command.h"
#include "ui/common/accessible_name.h"
#include "ui/common/result_label.h"

namespace pelworth {

namespace {

// Below this a text is set at once; above it, building Qt's document (a block per line) takes
// long enough to notice. A text of few lines gains nothing from a worker: its cost is the layout
// of its long lines, which only the GUI thread may do.
constexpr qsizetype LARGE_RESPONSE_CHARS = 512 * 1024;
constexpr qsizetype MANY_LINES = 10000;
// The response area shows at most this much of a response; Qt lays out what it holds on the GUI
// thread. Copy Response to Request still takes the whole response.
constexpr qsizetype MAX_SHOWN_RESPONSE_CHARS = 1024 * 1024;
constexpr qsizetype MAX_SHOWN_LINE_CHARS = 10000;

// The body is made a QString on the worker: for a large response the conversion alone would hold
// the window.
struct RequestOutcome {
    QString status;
    Colour colour;
    QString body;
    QString timing;
    QString headers;
    std::shared_ptr<const std::string> received;
};

// The redirects followed, each with its status and where it pointed, then the response's own
// status line and headers.
QString headers_text(const Response& response) {
    QString text;
    for (const Response::Hop& hop : response.redirects)
        text += QString("%1 → %2\n").arg(hop.status_code).arg(QString::fromStdString(hop.location));
    if (!response.redirects.empty()) text += QLatin1Char('\n');
    text += QString("%1\n").arg(response.status_code);
    for (const auto& [name, value] : response.headers)
        text += QString::fromStdString(name + ": " + value) + QLatin1Char('\n');
    return text;
}

// What the REST tab shows for a response: the status in green or red, the body as indented JSON,
// or as a JSON string when it is not JSON. Runs on the worker, since a large body takes a while.
// Takes the response, so that its body moves into the outcome for Save Response rather than being
// copied.
RequestOutcome outcome_of(Response response) {
    std::string body;
    try {
        body = indented_json(response.json());
    } catch (const PayloadError&) {
        body = indented_json(Value(response.body));
    }
    // First, since the area shows only the start of a response that long.
    if (response.cut)
        body.insert(0, "[the response was cut at " +
                           std::to_string(RestClient::MAX_BODY_BYTES / (1024 * 1024)) + " MiB]\n");
    RequestOutcome outcome{
        QString::number(response.status_code) + (response.ok() ? " OK" : " ERROR"),
        response.ok() ? Colour::green : Colour::red,
        QString::fromStdString(body),
        QString("First byte in %1 ms, all in %2 ms, %3 bytes")
            .arg(response.first_byte_ms)
            .arg(response.total_ms)
            .arg(response.size_bytes),
        headers_text(response),
        nullptr};
    outcome.received = std::make_shared<const std::string>(
        response.raw_body.empty() ? std::move(response.body) : std::move(response.raw_body));
    return outcome;
}

// What the response area shows of a response: at most MAX_SHOWN_RESPONSE_CHARS, and no line
// longer than MAX_SHOWN_LINE_CHARS, since Qt lays a line out whole each time the caret blinks on
// it. Copy Response to Request takes the response itself.
QString shown_part(const QString& text) {
    // A cut never splits a character that takes two UTF-16 units.
    const auto between_characters = [&](qsizetype at) {
        return at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate() ? at - 1 : at;
    };
    QString shown;
    const QStringView whole =
        QStringView(text).left(between_characters(std::min(text.size(), MAX_SHOWN_RESPONSE_CHARS)));
    for (qsizetype start = 0; start <= whole.size();) {
        qsizetype end = whole.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = whole.size();
        const qsizetype length = end - start;
        const qsizetype kept = length > MAX_SHOWN_LINE_CHARS
                                   ? between_characters(start + MAX_SHOWN_LINE_CHARS) - start
                                   : length;
        shown += whole.mid(start, kept);
        if (kept < length)
            shown += QString(" [%1 more characters on this line not shown]").arg(length - kept);
        if (end < whole.size()) shown += QLatin1Char('\n');
        start = end + 1;
    }
    if (whole.size() < text.size())
        shown +=
            QString("\n[%1 more characters not shown; Copy Response to Request takes them all]")
                .arg(text.size() - whole.size());
    return shown;
}

RequestOutcome failure_outcome(const std::string& text) {
    return {"??? ERROR", Colour::red, QString::fromStdString(text), {}, {}, nullptr};
}

constexpr int HISTORY_BODY_CHARS = 60;
constexpr int REST_TAB = 1;

}  // namespace

RestTabController::RestTabController(UIView& view, RestClient& rest)
    : view_(view), rest_(rest), selected_request_type_(std::make_unique<TextSelection>(&view)) {
    for (const RequestTypes type : REQUEST_TYPES) {
        const std::string_view name = name_of(type);
        view_.add_request_type(QString::fromLatin1(name.data(), static_cast<int>(name.size())),
                               *selected_request_type_);
    }
    selected_request_type_->set("GET");
    view_.request_base_url_entry->setText(QString::fromStdString(rest_.get_base_url()));
    connect(view_.request_send_button, &QPushButton::clicked, this, [this] { send_request(); });
    connect(view_.response_copy_button, &QPushButton::clicked, this, [this] { copy_response(); });

    // Beside the request body, so that the body and the response keep their lines at the default
    // size.
    panel_ = new RequestPanel(&view_);
    view_.place_beside_request_body(panel_);
    timing_ = result_label(&view_, "Response Timing");
    timing_->setContentsMargins(24, 0, 0, 0);
    view_.place_after_response_status(timing_);
    for (const HeaderRow& row : rest_.command_line_headers()) panel_->add_header_row(row);
    connect(panel_->history, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = panel_->history->row(item);
        if (row >= 0 && static_cast<std::size_t>(row) < history_.size())
            load_request(history_[static_cast<std::size_t>(row)]);
    });
    connect(panel_->save_request, &QPushButton::clicked, this, [this] { choose_file_to_save(); });
    connect(panel_->open_requests, &QPushButton::clicked, this, [this] { choose_file_to_open(); });
    panel_->history->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel_->history, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { show_history_menu(position); });
    environments_ = std::make_unique<EnvironmentEditor>(*panel_);
    save_response_ = named(new QPushButton("Save Response…", &view_), "Save Response");
    save_response_->setEnabled(false);
    view_.place_at_response_status_end(save_response_);
    connect(save_response_, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(panel_, "Save Response");
        if (!file.isEmpty()) save_response(file.toStdString());
    });
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), view_.notebook->widget(REST_TAB));
    cancel->setContext(Qt::WidgetWithChildrenShortcut);
    connect(cancel, &QShortcut::activated, this, [this] { cancel_request(); });
}

void RestTabController::send_request() {
    const std::string base_url = view_.request_base_url_entry->text().toStdString();
    const std::string endpoint = view_.request_url_entry->text().toStdString();
    const std::string body_text = read_text(view_.request_body).toStdString();
    try {
        rest_.set_base_url(base_url);
    } catch (const Error&) {
        return;
    }
    std::optional<HttpRequest> request;
    const SavedRequest sent = request_in_tab();
    try {
        request = rest_.prepare(
            sent.method, endpoint, body_text,
            {sent.headers, sent.authentication, panel_->follow_redirects->isChecked()},
            lookup_in(environments_->chosen()));
    } catch (const Error& e) {
        const RequestOutcome failure = failure_outcome(e.what());
        show_request_outcome(failure.status, failure.colour, failure.body);
        timing_->clear();
        panel_->response_headers->clear();
        add_to_history(sent, "not sent");
        return;
    }
    view_.request_send_button->setEnabled(false);
    timing_->setText("Waiting for the response… (Escape cancels)");
    in_flight_ = sent;

    request_worker_.run(
        this,
        [request = *request](const std::atomic<bool>& cancelled) {
            try {
                return outcome_of(RestClient::perform(request, &cancelled));
            } catch (const Error& e) {
                return failure_outcome(e.what());
            }
        },
        [this, sent](const RequestOutcome& outcome) {
            release_worker_.run(
                this,
                [text = std::exchange(response_text_, QString()),
                 received = std::exchange(response_received_, nullptr)](const std::atomic<bool>&) {
                    return true;
                },
                [](bool) {});
            in_flight_.reset();
            view_.request_send_button->setEnabled(true);
            show_request_outcome(outcome.status, outcome.colour, outcome.body);
            response_received_ = outcome.received;
            save_response_->setEnabled(response_received_ != nullptr);
            timing_->setText(outcome.timing);
            panel_->response_headers->setPlainText(outcome.headers);
            add_to_history(sent, outcome.timing.isEmpty()
                                     ? outcome.status
                                     : outcome.status + "  " + outcome.timing.section(',', 1, 1));
        });
}

void RestTabController::cancel_request() {
    if (!requesting()) return;
    request_worker_.cancel();
    view_.request_send_button->setEnabled(true);
    panel_->response_headers->clear();
    show_request_outcome("Cancelled", Colour::grey, "The request was cancelled.");
    timing_->clear();
    if (in_flight_) add_to_history(*in_flight_, "cancelled");
    in_flight_.reset();
}

SavedRequest RestTabController::request_in_tab() const {
    QString body = read_text(view_.request_body);
    body.chop(1);  // the line end that the area always keeps
    // The buttons hold the names of the request types and nothing else.
    return {request_type_named(selected_request_type_->get().toStdString()).value(),
            view_.request_url_entry->text().toStdString(), body.toStdString(),
            panel_->header_rows(), panel_->authentication()};
}

void RestTabController::load_request(const SavedRequest& request) {
    const std::string_view method = name_of(request.method);
    selected_request_type_->set(
        QString::fromLatin1(method.data(), static_cast<int>(method.size())));
    view_.request_url_entry->setText(QString::fromStdString(request.endpoint));
    delete_text(view_.request_body);
    insert_text(view_.request_body, QString::fromStdString(request.body));
    panel_->show_header_rows(request.headers);
    panel_->show_authentication(request.authentication);
}

void RestTabController::add_to_history(const SavedRequest& request, const QString& outcome) {
    history_.insert(history_.begin(), request);
    QString body = QString::fromStdString(request.body).simplified();
    if (body.size() > HISTORY_BODY_CHARS) body = body.left(HISTORY_BODY_CHARS) + QChar(0x2026);
    const std::string_view method = name_of(request.method);
    panel_->history->insertItem(
        0, QString("%1  %2  %3  %4")
               .arg(QString::fromLatin1(method.data(), static_cast<int>(method.size())),
                    QString::fromStdString(rest_.build_url(request.endpoint)), outcome, body));
}

void RestTabController::save_request(const std::filesystem::path& file) {
    if (refuse_while_busy()) return;
    struct Saved {
        std::size_t requests = 0;
        std::size_t left_out = 0;
        std::optional<std::string> failure;
    };
    // Read and written on a worker: the file is the user's, and may be anything or anywhere.
    file_worker_.run(
        this,
        [file, request = request_in_tab(),
         environments = environments_->environments()](const std::atomic<bool>&) {
            Saved saved;
            try {
                RequestsFile kept;
                std::error_code unknown;
                if (std::filesystem::exists(file, unknown)) kept = pelworth::open_requests(file);
                kept.requests.push_back(request);
                // The tab's environments replace those of the same name; the file's others stay.
                for (const RestEnvironment& environment : environments)
                    keep_named(kept.environments, environment);
                saved.requests = kept.requests.size();
                saved.left_out = save_requests(file, kept);
            } catch (const Error& e) {
                saved.failure = e.what();
            }
            return saved;
        },
        [this, file](const Saved& saved) {
            if (saved.failure) {
                set_label(panel_->history_note, QString::fromStdString(*saved.failure),
                          Colour::red);
                return;
            }
            QString note = QString("Saved to %1 (%2)")
                               .arg(QString::fromStdString(file.string()))
                               .arg(counted(saved.requests, "request"));
            if (saved.left_out > 0)
                note += QString("; %1 left out: write them as ${NAME} to keep them")
                            .arg(counted(saved.left_out, "secret"));
            set_label(panel_->history_note, note, Colour::green);
        });
}

void RestTabController::open_requests(const std::filesystem::path& file) {
    if (refuse_while_busy()) return;
    struct Opened {
        RequestsFile kept;
        std::optional<std::string> failure;
    };
    file_worker_.run(
        this,
        [file](const std::atomic<bool>&) {
            try {
                return Opened{pelworth::open_requests(file), std::nullopt};
            } catch (const Error& e) {
                return Opened{{}, e.what()};
            }
        },
        [this, file](const Opened& opened) {
            if (opened.failure) {
                set_label(panel_->history_note, QString::fromStdString(*opened.failure),
                          Colour::red);
                return;
            }
            const auto& requests = opened.kept.requests;
            for (auto it = requests.rbegin(); it != requests.rend(); ++it)
                add_to_history(*it, "saved");
            environments_->adopt(opened.kept.environments);
            set_label(panel_->history_note,
                      QString("Opened %1 from %2")
                          .arg(counted(requests.size(), "request"))
                          .arg(QString::fromStdString(file.string())),
                      Colour::green);
        });
}

bool RestTabController::refuse_while_busy() {
    // Another file job would have to wait for this one, on the GUI thread.
    if (!file_worker_.busy()) return false;
    set_label(panel_->history_note, "Still reading or writing a file: try again once it is done",
              Colour::red);
    return true;
}

void RestTabController::show_history_menu(const QPoint& position) {
    QListWidgetItem* item = panel_->history->itemAt(position);
    if (item == nullptr) return;
    const int row = panel_->history->row(item);
    QMenu menu;
    connect(menu.addAction("Copy as curl"), &QAction::triggered, this,
            [this, row] { copy_as_curl(row); });
    menu.exec(panel_->history->viewport()->mapToGlobal(position));
}

void RestTabController::copy_as_curl(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= history_.size()) return;
    const std::string command =
        curl_command(history_[static_cast<std::size_t>(row)],
                     view_.request_base_url_entry->text().toStdString(), environments_->chosen());
    QGuiApplication::clipboard()->setText(QString::fromStdString(command));
    set_label(panel_->history_note,
              "Copied as curl; secrets are ${NAME} references for the shell to fill in",
              Colour::green);
}

void RestTabController::save_response(const std::filesystem::path& file) {
    if (refuse_while_busy() || !response_received_) return;
    file_worker_.run(
        this,
        [file, body = response_received_](const std::atomic<bool>&) -> std::optional<std::string> {
            try {
                write_whole_file(file, *body);
                return std::nullopt;
            } catch (const Error& e) {
                return e.what();
            }
        },
        [this, file, size = response_received_->size()](const std::optional<std::string>& failure) {
            timing_->setText(
                failure ? QString::fromStdString(*failure)
                        : QString("Saved the response (%1) to %2")
                              .arg(counted(size, "byte"), QString::fromStdString(file.string())));
        });
}

void RestTabController::choose_file_to_save() {
    // A request is added to the file, never replaces it: the question says so, in place of the
    // dialog's own "replace?".
    const QString file = QFileDialog::getSaveFileName(panel_, "Save Request", QString(),
                                                      "Requests (*.json);;All files (*)", nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty()) return;
    if (QFileInfo::exists(file) &&
        QMessageBox::question(panel_, "Save Request",
                              QString("Add this request to %1? The requests already in it stay.")
                                  .arg(QFileInfo(file).fileName()),
                              QMessageBox::Save | QMessageBox::Cancel,
                              QMessageBox::Save) != QMessageBox::Save)
        return;
    save_request(file.toStdString());
}

void RestTabController::choose_file_to_open() {
    const QString file = QFileDialog::getOpenFileName(panel_, "Open Requests", QString(),
                                                      "Requests (*.json);;All files (*)");
    if (!file.isEmpty()) open_requests(file.toStdString());
}

void RestTabController::show_request_outcome(const QString& status, Colour colour,
                                             const QString& body) {
    set_label(view_.response_status, status, colour);
    show_response(body);
}

void RestTabController::show_response(const QString& text) {
    // A layout still on its way is for an older response: its document is dropped when it comes.
    const unsigned long response = ++responses_shown_;
    response_text_ = text;
    const QString shown = shown_part(text);
    delete_text(view_.response_body);
    if (shown.size() < LARGE_RESPONSE_CHARS || shown.count(QLatin1Char('\n')) < MANY_LINES) {
        insert_text(view_.response_body, shown);
        view_.response_body->document()->setModified(false);
        return;
    }
    insert_text(view_.response_body,
                QString("[preparing %1 characters for display]").arg(shown.size()));
    view_.response_body->document()->setModified(false);
    layout_worker_.run(
        this,
        [shown, font = view_.response_body->font(), gui = thread()](const std::atomic<bool>&) {
            auto document = std::make_unique<QTextDocument>();
            document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
            document->setDefaultFont(font);
            document->setUndoRedoEnabled(false);
            // Only the blocks are built here: laid-out text holds font engines of the thread that
            // made it.
            document->setPlainText(shown);
            // The area gives every block a layout of its own when it takes the document, which
            // for 50,000 lines held the GUI thread 15 ms. Made here, they hold no text laid out.
            for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
                block.layout();
            document->moveToThread(gui);
            return document;
        },
        [this, response](std::unique_ptr<QTextDocument> document) {
            if (response == responses_shown_) adopt_response_document(std::move(document));
        });
}

void RestTabController::adopt_response_document(std::unique_ptr<QTextDocument> document) {
    // A document that is the area's child is deleted when the next one replaces it.
    document->setParent(view_.response_body);
    document->setModified(false);
    view_.response_body->setDocument(document.release());
}

void RestTabController::copy_response() {
    // What the area shows may be a placeholder or a part of the response: unless the user has
    // edited it, the copy takes the response itself.
    const QString copied = view_.response_body->document()->isModified()
                               ? read_text(view_.response_body)
                               : response_text_ + QLatin1Char('\n');
    delete_text(view_.request_body);
    insert_text(view_.request_body, copied);
}

}  // namespace pelworth
