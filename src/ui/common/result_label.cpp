#include "ui/common/result_label.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace pelworth {

namespace {

constexpr const char* SHOWS_RESULT = "pelworth_shows_result";

// Qt's own label interface answers with the accessible name alone once one is set: this one keeps
// the name and reads the text at the moment it is asked, whoever set it.
class ResultLabelInterface : public QAccessibleWidget {
  public:
    explicit ResultLabelInterface(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description || t == QAccessible::Value)
            return static_cast<const QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* result_label_interface(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (label == nullptr || !label->property(SHOWS_RESULT).toBool()) return nullptr;
    return new ResultLabelInterface(label);
}

}  // namespace

QLabel* result_label(QWidget* parent, const QString& name) {
    return shows_result(new QLabel(parent), name);
}

QLabel* shows_result(QLabel* label, const QString& name) {
    static const bool installed = [] {
        QAccessible::installFactory(&result_label_interface);
        return true;
    }();
    (void)installed;
    // Before any interface is asked for: Qt keeps the first it makes for an object.
    label->setProperty(SHOWS_RESULT, true);
    label->setAccessibleName(name);
    return label;
}

}  // namespace pelworth
