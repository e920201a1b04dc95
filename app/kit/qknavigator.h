// The navigator: a row (or column) of buttons that move through, edit and
// refresh the dataset of its data source. A button made custom runs only the
// program's handler; extra buttons (Locate, Filter) run theirs.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "quillbase.h"

class QToolButton;
class QBoxLayout;

namespace tarnley {

enum class TQkNavButton { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };

class TQkDBNavigator : public QWidget {
  Q_OBJECT
 public:
  TQkDBNavigator(std::vector<TQkNavButton> buttons, Qt::Orientation orientation,
                 QWidget* parent = nullptr);
  ~TQkDBNavigator() override;

  quillbase::TQLXDataSource* DataSource() const;
  // May change at any time; the buttons follow the new dataset's state.
  void SetDataSource(quillbase::TQLXDataSource* source);

  void SetHint(TQkNavButton button, const QString& hint);
  // The button runs handler instead of its own action.
  void SetCustom(TQkNavButton button, std::function<void()> handler);
  // An extra button after the standard ones; its name is its caption.
  void AddButton(const QString& name, const QString& hint, std::function<void()> handler);
  void SetFlat(bool flat);

  // Presses a button as the user would (failures shown, never raised).
  void Click(TQkNavButton button);
  void Click(const QString& name);
  bool IsEnabled(TQkNavButton button) const;
  QToolButton* Button(TQkNavButton button) const;
  QToolButton* Button(const QString& name) const;

 private:
  class Link;
  void Run(TQkNavButton button);
  void UpdateButtons();

  std::unique_ptr<Link> link_;
  QBoxLayout* layout_ = nullptr;
  std::map<TQkNavButton, QToolButton*> buttons_;
  std::map<TQkNavButton, std::function<void()>> custom_;
  std::vector<std::pair<QString, QToolButton*>> extra_;
};

}  // namespace tarnley
