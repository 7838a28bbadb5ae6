/*
 * Plots one member of one topic's messages against time, in milliseconds since the epoch. A worker
 * scans the store from where the last scan ended, and the points found are added to the series on
 * completion. Every change of data, size or time span ends in a redraw, which asks which span to
 * show, thins the series to the chart's width and sets the axes. The span is the whole series, a
 * fixed range, or a fixed width that follows the newest point. A flag tells the redraw's own axis
 * changes from the user's.
 */
#include "ui/monitor/plot_window.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <charconv>
#include <chrono>

#include "core/common/error.h"

namespace pelworth {

namespace {

// One wheel event up narrows the span to 0.8 of its width and one down widens it by 1 / 0.8 =
// 1.25, so the two cancel out.
constexpr double WHEEL_STEP = 0.8;
constexpr std::int64_t SECOND_MS = 1000;
constexpr std::int64_t MINUTE_MS = 60 * SECOND_MS;
constexpr std::int64_t DAY_MS = 24 * 60 * MINUTE_MS;

// Gives the shortest text that reads back as the same double, whatever the locale. That is at most
// 24 characters, so the buffer suffices; it is not null-terminated, hence the explicit length.
QString number_text(double value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return QString::fromLatin1(text, static_cast<int>(written.ptr - text));
}

std::int64_t milliseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Time labels as fine as the span needs.
QString time_format(std::int64_t span_ms) {
    // Both limits are inclusive: a span of exactly 10 seconds still shows milliseconds.
    if (span_ms <= 10 * SECOND_MS) return "HH:mm:ss.zzz";
    if (span_ms <= 2 * DAY_MS) return "HH:mm:ss";
    return "dd MMM HH:mm";
}

}  // namespace

// The cursor's position goes from widget to scene to chart to axis values, so that x is the time
// under the cursor. A purely horizontal scroll does not zoom.
void PlotView::wheelEvent(QWheelEvent* event) {
    const QPointF at =
        chart()->mapToValue(chart()->mapFromScene(mapToScene(event->position().toPoint())));
    if (on_wheel_zoom && event->angleDelta().y() != 0)
        on_wheel_zoom(event->angleDelta().y() > 0 ? WHEEL_STEP : 1 / WHEEL_STEP, at.x());
    event->accept();
}

PlotWindow::PlotWindow(const MessageStore& store, std::string topic, MemberPath member,
                       QWidget* parent)
    : QWidget(parent, Qt::Window),
      store_(store),
      topic_(std::move(topic)),
      member_(std::move(member)),
      chart_(new QChart),
      time_axis_(new QDateTimeAxis),
      value_axis_(new QValueAxis) {
    setWindowTitle(QString::fromStdString("Plot: " + member_name(member_) + " on " + topic_));
    chart_->legend()->hide();
    chart_->setDropShadowEnabled(false);
    chart_->addAxis(time_axis_, Qt::AlignBottom);
    chart_->addAxis(value_axis_, Qt::AlignLeft);
    time_axis_->setTickCount(6);
    value_axis_->setLabelFormat("%g");
    chart_view = new PlotView(chart_, this);
    chart_view->setRubberBand(QChartView::HorizontalRubberBand);
    chart_view->on_wheel_zoom = [this](double factor, double at_ms) { zoom(factor, at_ms); };
    // This signal also comes from the redraw's own range change; without the flag, each redraw
    // would turn the span into a fixed one.
    connect(time_axis_, &QDateTimeAxis::rangeChanged, this, [this] {
        if (!setting_axes_) adopt_user_span();
    });

    summary_label = new QLabel(this);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fit_button = new QPushButton("Fit", this);
    follow_button = new QPushButton("Follow", this);
    follow_button->setCheckable(true);
    save_csv_button = new QPushButton("Save CSV", this);
    save_png_button = new QPushButton("Save PNG", this);
    connect(fit_button, &QPushButton::clicked, this, [this] {
        // Set before the button is unchecked: its toggled handler then finds that button and span
        // agree, and returns without making the span fixed.
        span_ = Span::whole;
        follow_button->setChecked(false);
        redraw();
    });
    connect(follow_button, &QPushButton::toggled, this, [this](bool on) {
        if (on == (span_ == Span::follow)) return;
        // Reads the span shown under the old mode before the mode changes. Following takes its
        // width from these two values, and a fixed span takes both ends.
        std::tie(from_, to_) = span();
        span_ = on ? Span::follow : Span::fixed;
        redraw();
    });
    connect(save_csv_button, &QPushButton::clicked, this, [this] {
        ask_and_save("Save CSV", "CSV files (*.csv)", ".csv", &PlotWindow::save_csv);
    });
    connect(save_png_button, &QPushButton::clicked, this, [this] {
        ask_and_save("Save PNG", "PNG images (*.png)", ".png", &PlotWindow::save_png);
    });

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {fit_button, follow_button, save_csv_button, save_png_button})
        buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_label);
    layout->addWidget(chart_view, 1);
    layout->addLayout(buttons);
    resize(900, 520);
    // Shows an empty chart at once; the history is drawn when the worker has read it.
    redraw();
    take_arrivals();
}

void PlotWindow::take_arrivals() {
    // Nothing is lost by returning, since the next call still starts at the same position.
    if (reader_.busy()) return;
    struct Arrivals {
        std::size_t next;
        PlotSeries series;
    };
    reader_.run(
        this,
        [&store = store_, &topic = topic_, &member = member_,
         first = read_up_to_](const std::atomic<bool>& cancelled) {
            // The position and the points belong together. On a failure both go back, since
            // keeping points already read would add them a second time on the retry.
            Arrivals arrived{first, {}};
            try {
                arrived.next = store.scan(
                    topic, first,
                    [&](std::chrono::system_clock::time_point arrival, std::string_view payload) {
                        arrived.series.add(milliseconds(arrival), number_at(payload, member));
                    },
                    cancelled);
            } catch (const Error&) {
                // The store file could not be read: the next refresh tries again from here.
                arrived = {first, {}};
            }
            return arrived;
        },
        [this](Arrivals arrived) {
            // Moves on even when no point was found, so that messages of other topics are not
            // scanned again.
            read_up_to_ = arrived.next;
            if (arrived.series.empty()) return;
            // The history, a million points perhaps, is taken over rather than copied.
            if (series_.empty())
                series_ = std::move(arrived.series);
            else
                series_.add(arrived.series);
            redraw();
        });
}

// The points stay; the line breaks, so that nothing is drawn across the connect.
void PlotWindow::store_cleared() {
    // Comes before the reset, because a scan under way carries a position in the old store that
    // must not replace the zero.
    reader_.finish();
    read_up_to_ = 0;
    // A missing value at the last point's time makes the break; an empty series has no last time
    // and needs none.
    if (!series_.empty()) series_.add(series_.last_time(), std::nullopt);
}

std::pair<std::int64_t, std::int64_t> PlotWindow::span() const {
    std::int64_t from = from_;
    std::int64_t to = to_;
    // With no points yet, the last minute up to now is shown, even when following.
    if (series_.empty() && span_ != Span::fixed) {
        to = milliseconds(std::chrono::system_clock::now());
        from = to - MINUTE_MS;
    } else if (span_ == Span::whole) {
        from = series_.first_time();
        to = series_.last_time() + 1;
    } else if (span_ == Span::follow) {
        // The right edge sits just past the newest point and the stored ends give only the width:
        // with 0 to 60000 stored and the last point at 100000, the span is 40001 to 100001.
        to = series_.last_time() + 1;
        from = to - (to_ - from_);
    }
    // One moment is shown as a second around it.
    if (to - from < 2) return {from - 500, to + 500};
    return {from, to};
}

void PlotWindow::show_span(std::int64_t from, std::int64_t to) {
    span_ = Span::fixed;
    from_ = from;
    to_ = to;
    follow_button->setChecked(false);
    redraw();
}

void PlotWindow::zoom(double factor, double at_ms) {
    const auto [from, to] = span();
    const double width = static_cast<double>(to - from) * factor;
    // Keeps the time under the cursor at the same place on the screen. For 0 to 1000, a cursor at
    // 250 and a factor of 0.8, the new span is 50 to 850, and 250 is still a quarter of the way
    // in.
    const double left = at_ms - (at_ms - static_cast<double>(from)) * factor;
    from_ = static_cast<std::int64_t>(left);
    // Two milliseconds is the narrowest width that is not widened to about a second when the span
    // is read.
    to_ = static_cast<std::int64_t>(left + std::max(width, 2.0));
    // Following goes on at the new width.
    if (span_ != Span::follow) span_ = Span::fixed;
    redraw();
}

void PlotWindow::adopt_user_span() {
    from_ = time_axis_->min().toMSecsSinceEpoch();
    to_ = time_axis_->max().toMSecsSinceEpoch();
    span_ = Span::fixed;
    follow_button->setChecked(false);
    // The chart is still in the middle of its own zoom.
    QTimer::singleShot(0, this, [this] { redraw(); });
}

void PlotWindow::redraw() {
    const auto [from, to] = span();
    // The plot area can have no width before the first layout, and at least one column is asked
    // for.
    const int columns = std::max(1, static_cast<int>(chart_->plotArea().width()));
    PlotSeries::Decimation drawn = series_.decimated(from, to, columns);
    // At most a line more than columns: every gap a column holds is drawn as a gap.
    const std::vector<std::vector<PlotPoint>>& lines = drawn.lines;
    // Line objects are added as needed and kept for later redraws; spare ones are emptied below. A
    // series has to be in the chart before an axis can be attached to it.
    while (lines_.size() < lines.size()) {
        auto* line = new QLineSeries;
        line->setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        chart_->addSeries(line);
        line->attachAxis(time_axis_);
        line->attachAxis(value_axis_);
        lines_.push_back(line);
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        QList<QPointF> points;
        if (i < lines.size()) {
            points.reserve(static_cast<qsizetype>(lines[i].size()));
            for (const PlotPoint& point : lines[i])
                points.append(QPointF(static_cast<double>(point.time_ms), point.value));
        }
        // A line through one point draws nothing, so a lone point is shown as a marker.
        lines_[i]->setPointsVisible(points.size() == 1);
        lines_[i]->replace(points);
    }

    const double low = drawn.minimum.value_or(0);
    const double high = drawn.maximum.value_or(1);
    // Values from 10 to 20 get a margin of 0.5 on each side. When all are equal the margin is a
    // tenth of the value but at least 1, so 50 gives 45 to 55 and 3 gives 2 to 4; the axis never
    // has zero height.
    const double margin = high > low ? (high - low) * 0.05 : std::max(std::abs(low) * 0.1, 1.0);
    setting_axes_ = true;
    time_axis_->setFormat(time_format(to - from));
    time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(to));
    value_axis_->setRange(low - margin, high + margin);
    value_axis_->applyNiceNumbers();
    setting_axes_ = false;

    // The latest value comes from the whole series, while minimum and maximum cover the span
    // shown.
    const std::optional<PlotPoint> latest = series_.latest();
    if (!latest) {
        summary_label->setText("No value yet");
        return;
    }
    QString text =
        "Latest: " + number_text(latest->value) + " at " +
        QDateTime::fromMSecsSinceEpoch(latest->time_ms).toString("yyyy-MM-dd HH:mm:ss.zzz");
    if (drawn.minimum)
        text += "    Minimum: " + number_text(*drawn.minimum) +
                "    Maximum: " + number_text(*drawn.maximum);
    summary_label->setText(text);
}

std::vector<QList<QPointF>> PlotWindow::drawn_lines() const {
    std::vector<QList<QPointF>> drawn;
    // Skips the emptied spare lines, so the result holds what is on the screen.
    for (const QLineSeries* line : lines_)
        if (line->count() > 0) drawn.push_back(line->points());
    return drawn;
}

void PlotWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The plot area has its new width once the chart has laid itself out.
    QTimer::singleShot(0, this, [this] { redraw(); });
}

void PlotWindow::ask_and_save(const QString& title, const QString& filter, const QString& suffix,
                              void (PlotWindow::*save)(const QString&)) {
    QString name = QString::fromStdString(member_name(member_));
    // Makes the member's name fit for a file name: "a/b c" becomes "a_b_c". The suffix is part of
    // the suggestion alone; the path the user chooses is passed on as it is, and cancelling gives
    // an empty one.
    name.replace(QRegularExpression("[^A-Za-z0-9._-]"), "_");
    const QString path = QFileDialog::getSaveFileName(this, title, name + suffix, filter, nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty()) (this->*save)(path);
}

void PlotWindow::save_csv(const QString& path) {
    // The data goes to a temporary file that replaces the target on commit, so a failed or short
    // write leaves an existing file as it was. The whole series is written, whatever span is
    // shown.
    QSaveFile file(path);
    const std::string csv = series_.csv();
    if (file.open(QIODevice::WriteOnly) &&
        file.write(csv.data(), static_cast<qint64>(csv.size())) ==
            static_cast<qint64>(csv.size()) &&
        file.commit())
        return;
    QMessageBox::warning(this, "Save CSV", "Cannot write " + path + ": " + file.errorString());
}

void PlotWindow::save_png(const QString& path) {
    QSaveFile file(path);
    // Saves the chart as it looks now, at its present size and span. Commit is reached after a
    // successful encoding, so a failure before it keeps the old file.
    if (file.open(QIODevice::WriteOnly) && chart_view->grab().save(&file, "PNG") && file.commit())
        return;
    QMessageBox::warning(this, "Save PNG", "Cannot write " + path + ": " + file.errorString());
}

}  // namespace pelworth
