/*
 * Lays out a strip of tool buttons that act on a dataset and are enabled by its state. A press
 * goes through Click to Run, which calls either the program's handler or the matching dataset
 * method, and Click then refreshes the buttons. Changes made elsewhere arrive through Link, which
 * calls the same UpdateButtons. Standard buttons are kept by kind in buttons_, while extra ones
 * are kept by caption in extra_ and take no part in the enabling.
 */
#include "qknavigator.h"

#include <QBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "qkexceptions.h"

namespace tarnley {

using quillbase::TQLXDataSetState;

// Passes the dataset's notifications on to the navigator. It holds a plain reference, so it must
// not outlive the navigator, which owns it through link_.
class TQkDBNavigator::Link : public quillbase::TQLXDataLink {
 public:
  explicit Link(TQkDBNavigator& navigator) : navigator_(navigator) {}

 protected:
  void ActiveChanged() override { navigator_.UpdateButtons(); }
  void EditingChanged() override { navigator_.UpdateButtons(); }
  void DataSetChanged() override { navigator_.UpdateButtons(); }

 private:
  TQkDBNavigator& navigator_;
};

namespace {

// The pointers refer to string literals, so a ButtonLook may be copied and returned freely.
struct ButtonLook {
  const char* caption;
  const char* hint;
  QStyle::StandardPixmap icon;
};

ButtonLook LookOf(TQkNavButton button) {
  switch (button) {
    case TQkNavButton::First: return {"First", "First record", QStyle::SP_MediaSkipBackward};
    case TQkNavButton::Prior: return {"Prior", "Prior record", QStyle::SP_MediaSeekBackward};
    case TQkNavButton::Next: return {"Next", "Next record", QStyle::SP_MediaSeekForward};
    case TQkNavButton::Last: return {"Last", "Last record", QStyle::SP_MediaSkipForward};
    case TQkNavButton::Insert: return {"Insert", "Insert record", QStyle::SP_FileDialogNewFolder};
    case TQkNavButton::Delete: return {"Delete", "Delete record", QStyle::SP_TrashIcon};
    case TQkNavButton::Edit: return {"Edit", "Edit record", QStyle::SP_FileDialogDetailedView};
    case TQkNavButton::Post: return {"Post", "Post edit", QStyle::SP_DialogApplyButton};
    case TQkNavButton::Cancel: return {"Cancel", "Cancel edit", QStyle::SP_DialogCancelButton};
    case TQkNavButton::Refresh: return {"Refresh", "Refresh data", QStyle::SP_BrowserReload};
  }
  return {"", "", QStyle::SP_CustomBase};
}

QToolButton* MakeButton(QWidget* parent, const QString& caption, const QString& hint,
                        const QIcon& icon) {
  auto* button = new QToolButton(parent);
  button->setText(caption);
  button->setToolTip(hint);
  button->setIcon(icon);
  // Without an icon the caption is the only thing to show; AddButton relies on this by passing an
  // empty QIcon.
  button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// The link is made before the body runs because UpdateButtons, called at the end, already reads
// it.
TQkDBNavigator::TQkDBNavigator(std::vector<TQkNavButton> buttons, Qt::Orientation orientation,
                               QWidget* parent)
    : QWidget(parent), link_(std::make_unique<Link>(*this)) {
  layout_ = new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight
                                                         : QBoxLayout::TopToBottom,
                           this);
  layout_->setContentsMargins(1, 1, 1, 1);
  layout_->setSpacing(1);
  for (TQkNavButton kind : buttons) {
    const ButtonLook look = LookOf(kind);
    QToolButton* button = MakeButton(this, QString::fromLatin1(look.caption),
                                     QString::fromLatin1(look.hint), style()->standardIcon(look.icon));
    buttons_[kind] = button;
    layout_->addWidget(button);
    // The kind is captured by value, since the loop variable is gone by the time the button is
    // clicked.
    connect(button, &QToolButton::clicked, this, [this, kind] { Click(kind); });
  }
  UpdateButtons();
}

// Detaches while the button maps still exist, so a last notification from the link finds them
// intact.
TQkDBNavigator::~TQkDBNavigator() { link_->SetDataSource(nullptr); }

quillbase::TQLXDataSource* TQkDBNavigator::DataSource() const { return link_->DataSource(); }

void TQkDBNavigator::SetDataSource(quillbase::TQLXDataSource* source) {
  link_->SetDataSource(source);
  // Refreshes here as well, so the buttons are right whether or not the link reports the change of
  // source.
  UpdateButtons();
}

void TQkDBNavigator::SetHint(TQkNavButton button, const QString& hint) {
  if (QToolButton* target = Button(button)) target->setToolTip(hint);
}

// From here on UpdateButtons keeps the button enabled whatever state the dataset is in.
void TQkDBNavigator::SetCustom(TQkNavButton button, std::function<void()> handler) {
  custom_[button] = std::move(handler);
  UpdateButtons();
}

void TQkDBNavigator::AddButton(const QString& name, const QString& hint,
                               std::function<void()> handler) {
  QToolButton* button = MakeButton(this, name, hint, QIcon());
  extra_.emplace_back(name, button);
  layout_->addWidget(button);
  // Failures are shown here because an exception must not travel out of a slot into Qt's event
  // loop.
  connect(button, &QToolButton::clicked, this, [handler = std::move(handler)] {
    try {
      handler();
    } catch (...) {
      ShowException(std::current_exception());
    }
  });
}

void TQkDBNavigator::SetFlat(bool flat) {
  for (auto& [kind, button] : buttons_) button->setAutoRaise(flat);
  for (auto& [name, button] : extra_) button->setAutoRaise(flat);
}

QToolButton* TQkDBNavigator::Button(TQkNavButton button) const {
  auto found = buttons_.find(button);
  return found == buttons_.end() ? nullptr : found->second;
}

// The caption must match exactly, including case; with two equal captions the one added first is
// found.
QToolButton* TQkDBNavigator::Button(const QString& name) const {
  for (const auto& [caption, button] : extra_)
    if (caption == name) return button;
  return nullptr;
}

bool TQkDBNavigator::IsEnabled(TQkNavButton button) const {
  const QToolButton* target = Button(button);
  return target != nullptr && target->isEnabled();
}

// Goes through the widget's own click, which does nothing on a disabled button and otherwise runs
// the connected handler.
void TQkDBNavigator::Click(const QString& name) {
  if (QToolButton* button = Button(name)) button->click();
}

// The refresh follows the catch, so it also happens after a failed action, and after a custom
// handler that caused no notification.
void TQkDBNavigator::Click(TQkNavButton button) {
  try {
    Run(button);
  } catch (...) {
    ShowException(std::current_exception());
  }
  UpdateButtons();
}

void TQkDBNavigator::Run(TQkNavButton button) {
  // The handler is looked up before the dataset is tested, so a custom button works with no
  // dataset open.
  if (auto custom = custom_.find(button); custom != custom_.end() && custom->second) {
    custom->second();
    return;
  }
  quillbase::TQLXBaseDataSet* dataSet = link_->DataSet();
  if (dataSet == nullptr || !dataSet->Active()) return;
  switch (button) {
    case TQkNavButton::First: dataSet->First(); break;
    case TQkNavButton::Prior: dataSet->Prior(); break;
    case TQkNavButton::Next: dataSet->Next(); break;
    case TQkNavButton::Last: dataSet->Last(); break;
    case TQkNavButton::Insert: dataSet->Insert(); break;
    case TQkNavButton::Delete:
      // Deleting from an empty dataset is passed over quietly instead of being left to raise.
      if (!dataSet->IsEmpty()) dataSet->Delete();
      break;
    case TQkNavButton::Edit: dataSet->Edit(); break;
    case TQkNavButton::Post: dataSet->Post(); break;
    case TQkNavButton::Cancel: dataSet->Cancel(); break;
    case TQkNavButton::Refresh: dataSet->Refresh(); break;
  }
}

// Three situations decide everything: inactive, browsing and editing. While browsing with Bof true
// and Eof false, First and Prior are off and Next and Last are on; while editing, only Post and
// Cancel are on among buttons that are not custom.
void TQkDBNavigator::UpdateButtons() {
  quillbase::TQLXBaseDataSet* dataSet = link_->DataSet();
  const bool active = link_->Active() && dataSet != nullptr;
  const TQLXDataSetState state = active ? dataSet->State() : TQLXDataSetState::dsInactive;
  const bool editing = state == TQLXDataSetState::dsEdit || state == TQLXDataSetState::dsInsert;
  // False whenever dataSet is null, and tested first in each condition below, which keeps the
  // calls through dataSet from being reached without one.
  const bool browsing = active && !editing;
  for (auto& [kind, button] : buttons_) {
    bool enabled = false;
    switch (kind) {
      case TQkNavButton::First:
      case TQkNavButton::Prior: enabled = browsing && !dataSet->Bof(); break;
      case TQkNavButton::Next:
      case TQkNavButton::Last: enabled = browsing && !dataSet->Eof(); break;
      case TQkNavButton::Insert:
      case TQkNavButton::Edit:
      case TQkNavButton::Refresh: enabled = browsing; break;
      case TQkNavButton::Delete: enabled = browsing && !dataSet->IsEmpty(); break;
      case TQkNavButton::Post:
      case TQkNavButton::Cancel: enabled = editing; break;
    }
    // A custom button is the program's: it decides itself what it may do.
    if (custom_.count(kind) != 0) enabled = true;
    button->setEnabled(enabled);
  }
}

}  // namespace tarnley
