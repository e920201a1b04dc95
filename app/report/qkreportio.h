// Reading and writing template documents (the format is described in
// qkreport.h). Internal to the report layer.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "report/qkreport.h"

namespace tarnley {

// What the program registered: a template naming anything else is refused.
struct TQkKnownNames {
  std::function<bool(const QString&)> pipeline;
  std::function<bool(const QString&)> variableHandler;
  std::function<bool(const QString&)> eventHandler;
};

// The caps of a template.
inline constexpr qsizetype kTemplateMaxBytes = 1024 * 1024;
inline constexpr std::size_t kTemplateMaxItemsPerBand = 500;
inline constexpr std::size_t kTemplateMaxSearchFields = 64;
inline constexpr qsizetype kTemplateMaxString = 1024;

// Throws EQkReportError "Report template "<source>": <reason>".
TQkTemplate ReadTemplate(const QByteArray& bytes, const QString& source, const TQkKnownNames& names);
QByteArray WriteTemplate(const TQkTemplate& layout);

}  // namespace tarnley
