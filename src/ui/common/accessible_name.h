#pragma once

#include <QString>

namespace pelworth {

// The widget, given the name by which screen readers (and tests) find it.
template <typename W>
W* named(W* widget, const QString& name) {
    widget->setAccessibleName(name);
    return widget;
}

}  // namespace pelworth
