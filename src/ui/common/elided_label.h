#pragma once

#include <QLabel>

namespace pelworth {

// A label that ends its text with "…" where the room runs out, instead of cutting it mid-word at
// one edge. text(), the tooltip and what screen readers read stay the whole text.
class ElidedLabel : public QLabel {
  public:
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {}

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace pelworth
