#include "ui/update_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "link/clock.h"
#include "protocol/frames.h"
#include "protocol/messages.h"
#include "protocol/outcome_text.h"
#include "protocol/port_advice.h"
#include "protocol/update_job.h"
#include "ui/about_dialog.h"
#include "ui/artwork.h"
#include "ui/dialog_font.h"
#include "ui/dialog_template.h"
#include "ui/dialog_units.h"
#include "ui/hover_button.h"
#include "ui/status_line.h"
#include "ui/translation.h"
#include "ui/window_accessibility.h"

namespace tolvarin::ui {
namespace {

// The box of an operation that ended on an error of its own (not the
// device's); the error's text follows on a line of its own.
constexpr std::string_view kOperationFailedText =
    "The operation failed on an unexpected error. If it was an update, the device may hold part of the "
    "image: please update again.";
// The status line after such an operation: whatever it showed last (a page,
// "COM opened ....") no longer holds.
constexpr std::string_view kOperationFailedStatus = "Operation failed (unexpected error)";

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "COM001" .. "COM256": always three digits.
QString PortEntryText(int number) { return QStringLiteral("COM%1").arg(number, 3, 10, QLatin1Char('0')); }

QPalette WindowPalette(QPalette palette) {
  palette.setColor(QPalette::Window, QColor(kBackgroundColour));
  palette.setColor(QPalette::WindowText, QColor(kTextColour));
  return palette;
}

QString ObjectNameOf(const ControlTemplate& entry) {
  return entry.id == kUnnumbered ? QStringLiteral("static") : QStringLiteral("control_%1").arg(entry.id);
}

QLabel* CreateStaticText(const ControlTemplate& entry, QWidget* parent) {
  auto* label = entry.id == control::kStatusText ? new StatusLine(parent) : new QLabel(parent);
  // Named before it is given its text: setting a text tells assistive
  // technology, which then looks at what the label is (the status line is
  // presented apart).
  label->setObjectName(ObjectNameOf(entry));
  label->setTextFormat(Qt::PlainText);
  label->setText(Translated(entry.text));
  label->setAutoFillBackground(true);
  label->setMargin(0);
  label->setIndent(0);
  label->setWordWrap(!entry.Has(style::kNoWordWrap));
  const Qt::Alignment vertical = entry.Has(style::kCenterVertically) ? Qt::AlignVCenter : Qt::AlignTop;
  label->setAlignment(Qt::AlignLeft | vertical);
  if (entry.Has(style::kSunken)) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
  }
  return label;
}

QComboBox* CreatePortList(QWidget* parent) {
  auto* list = new QComboBox(parent);
  // Entry n - 1 stands for port n; the entries are kept in this order.
  for (int number = 1; number <= kPortListEntries; ++number) list->addItem(PortEntryText(number), number);
  list->setCurrentIndex(-1);
  return list;
}

}  // namespace

UpdateDialog::UpdateDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      work_folder_(QDir::currentPath()),
      choose_file_(&ChooseFileWithDialog),
      clock_(&SystemClock()) {
  setWindowTitle(FromUtf8(kWindowTitle));
  setWindowIcon(ApplicationIcon());
  setFont(DialogFont());
  setPalette(WindowPalette(palette()));
  setAutoFillBackground(true);
  setSizeGripEnabled(false);
  InstallWindowAccessibility();
  CreateControls();
  CreateSession(nullptr, nullptr);
  // While the device takes in the last of an image, nothing comes from the
  // session; the fill moves on by the wire's time all the same.
  progress_timer_ = new QTimer(this);
  progress_timer_->setInterval(kReadTimeout);
  connect(progress_timer_, &QTimer::timeout, this, &UpdateDialog::RefreshProgress);
}

void UpdateDialog::CreateSession(PortBackend* backend, Clock* clock) {
  auto replaced = std::make_unique<DeviceSession>(&events_, backend, clock);
  link_log_.reset();
  session_.swap(replaced);
  if (trace_) link_log_ = std::make_unique<LinkLog>(session_->link(), trace_, trace_start_);
  // While the session it replaces is still there: whoever still points at
  // it moves on first.
  emit SessionReplaced();
}

void UpdateDialog::UseDeviceLink(PortBackend* backend, Clock* clock) {
  if (OperationRunning()) return;
  CreateSession(backend, clock);
  clock_ = clock != nullptr ? clock : &SystemClock();
}

void UpdateDialog::SetProtocolLog(TraceLineSink trace, std::chrono::steady_clock::time_point start) {
  if (OperationRunning()) return;
  trace_ = std::move(trace);
  trace_start_ = start;
  link_log_.reset();
  if (trace_) link_log_ = std::make_unique<LinkLog>(session_->link(), trace_, trace_start_);
}

void UpdateDialog::RequestStop() {
  stop_requested_ = true;
  session_->RequestUploadStop();
}

UpdateDialog::~UpdateDialog() {
  // The window is not destroyed from inside its own handlers; were it, the
  // operation would be told to stop and would no longer wait for the window.
  if (OperationRunning()) session_->RequestUploadStop();
  relay_.Cancel();
}

void UpdateDialog::CreateControls() {
  const BaseUnits units = BaseUnitsOf(font());
  setFixedSize(DluToPixels(units, kUpdateDialogSize.width, kUpdateDialogSize.height));

  QWidget* previous_tab_stop = nullptr;
  QWidget* first_focus = nullptr;
  for (const ControlTemplate& entry : kUpdateDialogTemplate) {
    const QRect place = DluToPixels(units, entry.x, entry.y, entry.width, entry.height);
    QWidget* widget = nullptr;
    switch (entry.kind) {
      case ControlKind::kHoverButton:
        widget = new HoverButton(Translated(entry.text),
                                 entry.Has(style::kDefaultButton) ? HoverButton::Default::kYes : HoverButton::Default::kNo,
                                 this);
        widget->setGeometry(place);
        break;
      case ControlKind::kStaticText:
        widget = CreateStaticText(entry, this);
        widget->setGeometry(place);
        break;
      case ControlKind::kComboBox: {
        // The template's height includes the open list; closed, the box is as
        // tall as the style makes it.
        auto* list = CreatePortList(this);
        list->setGeometry(QRect(place.topLeft(), QSize(place.width(), list->sizeHint().height())));
        widget = list;
        break;
      }
      case ControlKind::kBitmap: {
        // A picture control takes the size of its picture.
        auto* picture = new QLabel(this);
        const QPixmap banner = BannerPixmap();
        picture->setPixmap(banner);
        picture->setAccessibleName(FromUtf8(kWindowTitle));
        picture->setGeometry(QRect(place.topLeft(), banner.size()));
        widget = picture;
        break;
      }
      case ControlKind::kPushButton:
      case ControlKind::kIcon:
        continue;  // not in this template
    }
    widget->setObjectName(ObjectNameOf(entry));
    widget->setEnabled(!entry.Has(style::kDisabled));
    widget->setVisible(entry.Has(style::kVisible));
    if (entry.Has(style::kTabStop)) {
      widget->setFocusPolicy(Qt::StrongFocus);
      if (previous_tab_stop != nullptr) QWidget::setTabOrder(previous_tab_stop, widget);
      previous_tab_stop = widget;
      if (first_focus == nullptr && entry.Has(style::kVisible) && !entry.Has(style::kDisabled)) first_focus = widget;
    } else {
      widget->setFocusPolicy(Qt::NoFocus);
    }
    if (entry.id != kUnnumbered) controls_[entry.id] = widget;
    template_controls_.push_back(widget);
  }
  // Template order is also stacking order: the first control lies on top.
  for (auto it = template_controls_.rbegin(); it != template_controls_.rend(); ++it) (*it)->raise();

  // The focus starts on the first visible, enabled tab stop: the exit button,
  // since the database button is disabled at start.
  if (first_focus != nullptr) first_focus->setFocus(Qt::OtherFocusReason);

  connect(Button(control::kDatabaseButton), &QPushButton::clicked, this, &UpdateDialog::accept);
  connect(Button(control::kExitButton), &QPushButton::clicked, this, &UpdateDialog::reject);
  connect(Button(control::kVoiceDataButton), &QPushButton::clicked, this, &UpdateDialog::OnVoiceUpdate);
  connect(Button(control::kPortButton), &QPushButton::clicked, this, &UpdateDialog::OnScanPorts);
  connect(Button(control::kVoiceTestButton), &QPushButton::clicked, this, &UpdateDialog::OnVoiceTest);
}

QWidget* UpdateDialog::Control(int id) const {
  const auto found = controls_.find(id);
  return found != controls_.end() ? found->second : nullptr;
}

HoverButton* UpdateDialog::Button(int id) const { return qobject_cast<HoverButton*>(Control(id)); }

QLabel* UpdateDialog::Label(int id) const { return qobject_cast<QLabel*>(Control(id)); }

QComboBox* UpdateDialog::PortList() const { return qobject_cast<QComboBox*>(Control(control::kPortList)); }

void UpdateDialog::SetControlText(int control_id, std::string_view text) {
  ShowControlText(control_id, Translated(text));
}

void UpdateDialog::ShowControlText(int control_id, const QString& shown) {
  QWidget* widget = Control(control_id);
  if (widget == nullptr) return;
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(shown);
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(shown);
  } else {
    return;  // the port list is a drop-down list: it has no text of its own
  }
  if (control_id == control::kStatusText) AnnounceStatusChange(static_cast<QLabel*>(widget));
  emit ControlTextChanged(control_id, shown);
}

void UpdateDialog::ShowStatus(std::string_view text) { SetControlText(control::kStatusText, text); }

void UpdateDialog::ShowDeviceLabel(DeviceLabel label, std::string_view caption, std::string_view value) {
  ShowControlText(ControlOf(label), Translated(caption) + FromUtf8(value));
}

void UpdateDialog::EnableUpdates() {
  EnableControl(control::kPortList, false);
  EnableControl(control::kVoiceDataButton, true);
  EnableControl(control::kDatabaseButton, true);
  EnableControl(control::kVoiceTestButton, true);
}

void UpdateDialog::ShowPortSelected(int index) { SetPortListSelection(index); }

void UpdateDialog::ShowImageSize(std::int32_t size) { SetControlText(control::kSizeLabel, std::to_string(size)); }

void UpdateDialog::ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption) {
  window_system_.ShowMessage(owner == MessageOwner::kMainWindow ? this : nullptr, text, caption);
}

void UpdateDialog::EnableControl(int control_id, bool enable) {
  if (QWidget* widget = Control(control_id)) {
    widget->setEnabled(enable);
  }
}

void UpdateDialog::SetPortListSelection(int index) {
  // An index outside the list clears the selection.
  PortList()->setCurrentIndex(index >= 0 && index < PortList()->count() ? index : -1);
}

void UpdateDialog::RunDeviceOperation(const std::function<void()>& operation) {
  if (stop_requested_) return;
  const DeviceOperationRunner::Ended ended = operations_.Run(operation);
  if (ended == DeviceOperationRunner::Ended::kNotStarted) return;
  // The status line says how the operation ended; the fill is over.
  upload_total_.reset();
  progress_timer_->stop();
  RefreshProgress();
  if (ended == DeviceOperationRunner::Ended::kFailed) ReportFailedOperation();
  emit OperationEnded();
}

void UpdateDialog::ReportFailedOperation() {
  // The worker has been joined: the session is this thread's again. The
  // port gets its settings back; the device, if it was in update mode, leaves
  // it when it is next connected or unplugged.
  session_->link().ClosePort();
  SetControlText(control::kStatusText, kOperationFailedStatus);
  if (stop_requested_) return;  // nobody is there to read it
  ShowMessage(MessageOwner::kMainWindow, std::string(kOperationFailedText) + "\n(" + operations_.FailureText() + ")",
              {});
}

void UpdateDialog::ShowUploadStarted(std::int64_t total) {
  // The wire starts carrying the image with its first page.
  wire_.Start(clock_->Now());
  upload_total_ = total;
  progress_timer_->start();
  RefreshProgress();
}

void UpdateDialog::ShowUploadProgress(std::int64_t sent) {
  if (!upload_total_) return;
  wire_.Written(sent, clock_->Now());
  RefreshProgress();
}

void UpdateDialog::ShowImageTakenIn() {
  if (!upload_total_) return;
  wire_.AllTakenIn();
  RefreshProgress();
}

void UpdateDialog::RefreshProgress() {
  auto* status = static_cast<StatusLine*>(Control(control::kStatusText));
  if (!upload_total_) {
    status->SetFill(std::nullopt);
    return;
  }
  const double carried = wire_.Carried(clock_->Now());
  status->SetFill(*upload_total_ > 0 ? carried / static_cast<double>(*upload_total_) : 1.0);
}

namespace {

// Where the chooser starts the next time: the folder the user last chose a
// file in.
constexpr const char* kSettingsOrganization = "tolvarin";
constexpr const char* kSettingsApplication = "tolvarin-update";
constexpr const char* kChooserFolderKey = "files/last-folder";

// A path as the system spells it (the file-name encoding of the locale).
std::filesystem::path ToPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

}  // namespace

QString ChooseFileWithDialog(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString UpdateDialog::OfferChooser(std::string_view file_name) {
  if (stop_requested_) return {};  // the window is about to close
  QSettings settings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
  QString folder = settings.value(QString::fromLatin1(kChooserFolderKey)).toString();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  }
  const QString name = FromUtf8(file_name);
  const QString suffix = QFileInfo(name).suffix();
  const QString chosen =
      choose_file_(this, name, folder, QStringLiteral("%1 (*.%2);;All files (*)").arg(name, suffix));
  if (chosen.isEmpty()) return {};
  work_folder_ = QFileInfo(chosen).absolutePath();
  settings.setValue(QString::fromLatin1(kChooserFolderKey), work_folder_);
  return chosen;
}

void UpdateDialog::ShowFromOperation(MessageOwner owner, const std::string& text, std::string_view caption) {
  relay_.Call([&] { ShowMessage(owner, text, caption); });
}

void UpdateDialog::ExplainRefusedPort(UploadOutcome outcome) {
  const OpenFailure failure = session_->link().LastOpenFailure();
  if (outcome != UploadOutcome::kPortNotOpened || failure == OpenFailure::kNone) return;
  // The port is the one the scan found the device on, kept from the scan: a
  // port that is gone means the device is gone from there, and only a new
  // scan finds where it is now.
  const std::int32_t number = session_->SelectedPortNumber();
  const PortTable& ports = session_->Ports();
  ShowFromOperation(MessageOwner::kNone, failure == OpenFailure::kNoSuchPort ? ScannedPortGoneText(ports, number)
                                                                             : RefusedPortText(ports, number, failure));
}

// An update is one update job (protocol/update_job.h) on the operation's
// thread; the window shows what it reports. The status line's last word is
// the job's outcome; a file that was not staged has said why in its box, and
// leaves the size and the status line as they were.
bool UpdateDialog::UpdateFrom(ImageKind kind, const QString& path) {
  bool found = true;
  RunDeviceOperation([this, kind, file = ToPath(path), &found] {
    const UpdateResult result = RunUpdate(*session_, kind, file);
    if (!result.file.staged()) {
      found = kind == ImageKind::kCameraDatabase ? result.file.database != DatabaseLoadStatus::kNotFound
                                                 : result.file.voice != VoiceStatus::kNotFound;
      return;
    }
    ExplainRefusedPort(result.outcome);
    OnWindow([this, text = UpdateStatusText(kind, result.outcome, session_->link().LastOpenFailure())] {
      SetControlText(control::kStatusText, text);
    });
  });
  return found;
}

bool UpdateDialog::UpdateDatabaseFrom(const QString& path) {
  for (const int label : {control::kSerialLabel, control::kFirmwareLabel, control::kHardwareLabel,
                          control::kDatabaseLabel}) {
    SetControlText(label, {});
  }
  return UpdateFrom(ImageKind::kCameraDatabase, path);
}

// Unlike the database update, this leaves the device labels as they are.
bool UpdateDialog::UpdateVoiceDataFrom(const QString& path) { return UpdateFrom(ImageKind::kVoiceData, path); }

// Each update works on its file in the work folder. When the file is not
// there, the user is told so as always, and then offered to choose it.
void UpdateDialog::OnOK() {
  if (OperationRunning()) return;
  const QString in_folder = QDir(work_folder_).filePath(FromUtf8(kCameraDatabaseFileName));
  if (UpdateDatabaseFrom(in_folder)) return;
  const QString chosen = OfferChooser(kCameraDatabaseFileName);
  if (!chosen.isEmpty()) UpdateDatabaseFrom(chosen);
}

void UpdateDialog::OnVoiceUpdate() {
  if (OperationRunning()) return;
  const QString in_folder = QDir(work_folder_).filePath(FromUtf8(kVoiceFileName));
  if (UpdateVoiceDataFrom(in_folder)) return;
  const QString chosen = OfferChooser(kVoiceFileName);
  if (!chosen.isEmpty()) UpdateVoiceDataFrom(chosen);
}

void UpdateDialog::OnScanPorts() {
  RunDeviceOperation([this] {
    const ScanResult result = session_->ScanPorts();
    // "Don't found device" has been said. A port that refused to open was not
    // looked at: when that is so, it is the likelier reason, and the user can
    // do something about it.
    if (result.found) return;
    const std::vector<std::string> advice = RefusedPortsAdvice(result.refused);
    if (advice.empty()) return;
    std::string shown;
    for (const std::string& line : advice) shown += (shown.empty() ? "" : "\n") + line;
    ShowFromOperation(MessageOwner::kMainWindow, shown, text::kScanCaption);
  });
}

void UpdateDialog::OnVoiceTest() {
  RunDeviceOperation([this] { session_->RunVoiceTest(); });
}

bool UpdateDialog::HandleSystemCommand(std::uint32_t command) {
  if ((command & 0xFFF0u) != kAboutCommand) return false;
  AboutDialog about(this);
  about.exec();
  return true;
}

QMenu* UpdateDialog::CreateSystemMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  // A separator sets the window's own entries apart from the desktop's; on a
  // menu of its own it collapses away.
  menu->addSeparator();
  QAction* about = menu->addAction(Translated(kAboutMenuText));
  about->setData(static_cast<uint>(kAboutCommand));
  // Queued, so that the about box opens after the menu has closed rather than
  // inside the menu's own event loop;
  // the menu is gone by then, so the command travels by value.
  connect(
      about, &QAction::triggered, this, [this] { HandleSystemCommand(kAboutCommand); }, Qt::QueuedConnection);
  return menu;
}

void UpdateDialog::contextMenuEvent(QContextMenuEvent* event) {
  if (OperationRunning()) return;
  QMenu* menu = CreateSystemMenu(this);
  menu->exec(event->globalPos());
  delete menu;
}

void UpdateDialog::keyPressEvent(QKeyEvent* event) {
  // Shift+F10 opens the context menu as the Menu key does: it holds the about
  // entry, which a keyboard user could not reach otherwise.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    QWidget* focus = focusWidget() != nullptr ? focusWidget() : this;
    const QPoint at = focus->mapTo(this, focus->rect().center());
    QContextMenuEvent menu_event(QContextMenuEvent::Keyboard, at, mapToGlobal(at));
    contextMenuEvent(&menu_event);
    return;
  }
  QDialog::keyPressEvent(event);
}

void UpdateDialog::accept() { OnOK(); }

void UpdateDialog::reject() {
  if (OperationRunning()) return;
  QDialog::reject();
}

}  // namespace tolvarin::ui
