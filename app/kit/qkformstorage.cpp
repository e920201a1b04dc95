/*
 * Carries a window's geometry and registered integers to and from one ini section. Restore and
 * Save each load the file afresh, so nothing is cached between them, and Save keeps the other
 * sections because it changes a newly read copy. Values have to be registered before Restore,
 * which walks just the list it finds then.
 */
#include "qkformstorage.h"

#include <QWidget>

#include "qkinifile.h"

namespace tarnley {

TQkFormStorage::TQkFormStorage(QWidget& form, QString iniFile, const QString& storagePath)
    : form_(form), iniFile_(std::move(iniFile)), section_(storagePath) {
  while (section_.endsWith(QLatin1Char('\\'))) section_.chop(1);
}

void TQkFormStorage::AddStoredValue(const QString& name, std::function<int()> get,
                                    std::function<void(int)> set) {
  values_.push_back({name, std::move(get), std::move(set)});
}

void TQkFormStorage::Restore() {
  const TQkIniFile ini(iniFile_);
  // Width stands for the whole placement: without it neither geometry nor maximized state is
  // touched. Any other missing number falls back to the window's present one.
  if (ini.HasKey(section_, QStringLiteral("Width"))) {
    const QRect now = form_.geometry();
    form_.setGeometry(ini.ReadInteger(section_, QStringLiteral("Left"), now.x()),
                      ini.ReadInteger(section_, QStringLiteral("Top"), now.y()),
                      ini.ReadInteger(section_, QStringLiteral("Width"), now.width()),
                      ini.ReadInteger(section_, QStringLiteral("Height"), now.height()));
    if (ini.ReadBool(section_, QStringLiteral("Maximized"), false))
      form_.setWindowState(form_.windowState() | Qt::WindowMaximized);
  }
  for (const Stored& value : values_)
    if (ini.HasKey(section_, value.name)) value.set(ini.ReadInteger(section_, value.name, value.get()));
}

bool TQkFormStorage::Save() const {
  TQkIniFile ini(iniFile_);
  const bool maximized = form_.isMaximized();
  // A maximized window stores its normal geometry, so that leaving the maximized state after a
  // Restore returns to that size.
  const QRect placement = maximized ? form_.normalGeometry() : form_.geometry();
  ini.WriteInteger(section_, QStringLiteral("Left"), placement.x());
  ini.WriteInteger(section_, QStringLiteral("Top"), placement.y());
  ini.WriteInteger(section_, QStringLiteral("Width"), placement.width());
  ini.WriteInteger(section_, QStringLiteral("Height"), placement.height());
  ini.WriteBool(section_, QStringLiteral("Maximized"), maximized);
  for (const Stored& value : values_) ini.WriteInteger(section_, value.name, value.get());
  return ini.UpdateFile();
}

}  // namespace tarnley
