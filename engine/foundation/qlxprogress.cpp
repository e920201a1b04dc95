/*
 * Reports the progress of nested operations: level_ counts the open runs, and Step and Update
 * report only while it is 1, measured for Step from lastTick_.
 */
#include "qlxprogress.h"

namespace qlx {

TQLXProgress::~TQLXProgress() = default;

std::unique_ptr<TQLXProgressInfo> TQLXProgress::CreateProgressInfo() {
  return std::make_unique<TQLXProgressInfo>();
}

void TQLXProgress::Start() {
  StartWith([this] { return GetTickCount(); }, [this] { return DoProgress(); });
}

bool TQLXProgress::Step() {
  if (level_ != 1) return true;
  currentTick_ = GetTickCount();
  if (TickDiff(lastTick_, currentTick_) < interval_) return true;
  const bool result = DoProgress();
  // Uses the tick read before the report, so time spent inside DoProgress counts towards the next
  // interval. Update leaves lastTick_ alone and so does not delay the next Step report.
  lastTick_ = currentTick_;
  return result;
}

bool TQLXProgress::Update() {
  if (level_ != 1) return true;
  return DoProgress();
}

void TQLXProgress::Stop() {
  StopWith([this] { return GetTickCount(); }, [this] { return DoProgress(); });
}

void TQLXProgress::StatusMessage(const std::string& message, bool nested) {
  if (level_ == 0 || (level_ == 1 && nested)) DoStatusMessage(message);
}

void TQLXProgress::LogMessage(const std::string& message) {
  DoLogMessage(message);
}

Int32 TQLXProgress::GetElapsed() {
  if (level_ > 0 || !finished_) return 0;
  return TickDiff(startTick_, endTick_);
}

}  // namespace qlx
