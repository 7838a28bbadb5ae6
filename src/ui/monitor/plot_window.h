#pragma once

#include <QChartView>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "core/monitor/plot_series.h"
#include "core/payload/member_value.h"
#include "core/store/message_store.h"
#include "ui/common/worker.h"

class QLineSeries;
class QDateTimeAxis;
class QValueAxis;

namespace pelworth {

// The chart, which zooms its time axis with the wheel around the pointer and with a drag.
class PlotView : public QChartView {
  public:
    using QChartView::QChartView;
    // Called with the factor by which the span shrinks and the time under the pointer.
    std::function<void(double factor, double at_ms)> on_wheel_zoom;

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

// One member of one topic over the whole run, in a window of its own: every earlier message on
// the topic from the store, then the new ones at each list refresh. Reading the store runs on a
// worker; drawing takes each pixel column's minimum and maximum, so it costs the same at a
// hundred points and at millions.
class PlotWindow : public QWidget {
  public:
    PlotWindow(const MessageStore& store, std::string topic, MemberPath member, QWidget* parent);

    // Reads what the store kept since the last call, unless a read is still on its way.
    void take_arrivals();
    // The store was cleared: later messages are numbered from its start again.
    void store_cleared();
    bool loading() const { return reader_.busy(); }
    const PlotSeries& series() const { return series_; }
    // The time span shown, [from, to) in milliseconds since 1970.
    std::pair<std::int64_t, std::int64_t> span() const;
    // Shows [from, to) and stays there as messages arrive.
    void show_span(std::int64_t from, std::int64_t to);
    void save_csv(const QString& path);
    void save_png(const QString& path);
    // The line drawn, as the chart holds it: one list of points a line.
    std::vector<QList<QPointF>> drawn_lines() const;

    QLabel* summary_label;
    QPushButton* fit_button;
    QPushButton* follow_button;
    QPushButton* save_csv_button;
    QPushButton* save_png_button;
    PlotView* chart_view;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Which span is shown: the whole run, the newest at the right edge, or what the user chose.
    enum class Span { whole, follow, fixed };

    void redraw();
    void zoom(double factor, double at_ms);
    void adopt_user_span();
    void ask_and_save(const QString& title, const QString& filter, const QString& suffix,
                      void (PlotWindow::*save)(const QString&));

    const MessageStore& store_;
    const std::string topic_;
    const MemberPath member_;
    PlotSeries series_;
    std::size_t read_up_to_ = 0;
    Worker reader_;

    Span span_ = Span::whole;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    // The chart's own zoom (a drag) moves the axis too; this tells ours apart from it.
    bool setting_axes_ = false;
    QChart* chart_;
    QDateTimeAxis* time_axis_;
    QValueAxis* value_axis_;
    std::vector<QLineSeries*> lines_;
};

}  // namespace pelworth
