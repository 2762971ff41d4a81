#include "ui/window_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

#include "ui/update_dialog.h"

namespace tolvarin::ui {
namespace {

class MainWindowAccessible final : public QAccessibleWidget {
 public:
  explicit MainWindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Dialog) {}

  int childCount() const override { return static_cast<int>(ShownControls().size()); }

  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = ShownControls();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown.at(index));
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    return static_cast<int>(ShownControls().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  // The window's own controls that are shown, in their order (the boxes and
  // menus it opens are windows of their own).
  QList<QWidget*> ShownControls() const {
    QList<QWidget*> shown;
    for (QObject* object : widget()->children()) {
      auto* control = qobject_cast<QWidget*>(object);
      if (control != nullptr && !control->isWindow() && control->isVisibleTo(widget())) shown.append(control);
    }
    return shown;
  }
};

// The status line is what a screen reader should follow while an operation
// runs: it is presented as a status bar, named by its text, and each new text
// is announced as a change of that name.
class StatusLineAccessible final : public QAccessibleWidget {
 public:
  explicit StatusLineAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* CreateAccessible(const QString& /*class_name*/, QObject* object) {
  if (auto* window = qobject_cast<UpdateDialog*>(object)) return new MainWindowAccessible(window);
  auto* label = qobject_cast<QLabel*>(object);
  if (label != nullptr && label->objectName() == StatusLineObjectName()) return new StatusLineAccessible(label);
  return nullptr;
}

}  // namespace

QString StatusLineObjectName() { return QStringLiteral("control_%1").arg(control::kStatusText); }

void AnnounceStatusChange(QLabel* status_line) {
  QAccessibleEvent event(status_line, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void InstallWindowAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&CreateAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace tolvarin::ui
