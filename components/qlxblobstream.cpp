// The BLOB stream of a dataset field: it reads and writes the BLOB stream of
// the field's row value in the active record, which the engine loads on first
// use and writes back when the record is posted. Nothing is copied.
#include <utility>
#include <vector>

#include "qlxcompbase.h"
#include "qlxcursorrow.h"
#include "qlxerror.h"
#include "qlxrow.h"

namespace quillbase {

class TQLXDataSetBlobStream : public TQLXBlobStream {
 public:
  TQLXDataSetBlobStream(TQLXDataSet& dataSet, TQLXField& field, TQLXBlobStreamMode mode);
  ~TQLXDataSetBlobStream() override;

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, std::int32_t origin) override;
  void SetSize(std::int64_t size) override;
  // The dataset closes or goes: the stream reads and writes nothing more and
  // reaches neither the dataset nor its field again.
  void Detach() {
    value_ = nullptr;
    detached_ = true;
  }

 private:
  // Takes the field's row value in the active record.
  void Load();
  void CheckWritable() const;
  bool InOldOrFilterState() const;

  TQLXDataSet& dataSet_;
  TQLXField& field_;
  TQLXBlobStreamMode mode_;
  bool modified_ = false;
  bool detached_ = false;
  qlx::TQLXRowValue* value_ = nullptr;
};

namespace {

[[noreturn]] void RaiseCannotModify(const TQLXField& field) {
  DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
}

}  // namespace

bool TQLXDataSetBlobStream::InOldOrFilterState() const {
  return dataSet_.State() == TQLXDataSetState::dsFilter ||
         dataSet_.State() == TQLXDataSetState::dsOldValue;
}

TQLXDataSetBlobStream::TQLXDataSetBlobStream(TQLXDataSet& dataSet, TQLXField& field,
                                             TQLXBlobStreamMode mode)
    : dataSet_(dataSet), field_(field), mode_(mode) {
  // Listed so that it learns when the dataset closes; a refused stream is
  // never handed out and leaves the list again.
  dataSet_.blobStreams_.push_back(this);
  bool made = false;
  ScopeExit unlist([&] {
    if (!made) std::erase(dataSet_.blobStreams_, this);
  });
  Load();
  made = true;
}

void TQLXDataSetBlobStream::Load() {
  TQLXRecordBuffer* record = dataSet_.GetActiveRecordBuffer();
  if (record == nullptr || field_.FieldNo() <= 0) return;
  const bool writing = mode_ != TQLXBlobStreamMode::bmRead;
  if (writing && (InOldOrFilterState() || !field_.Modified())) {
    using enum TQLXDataSetState;
    if (field_.ReadOnly()) RaiseCannotModify(field_);
    const TQLXDataSetState state = dataSet_.State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey)
      DatabaseError("Dataset not in edit or insert mode");
  }
  try {
    qlx::TQLXRowValue* value = dataSet_.ColumnValue(*record, field_);
    qlx::TQLXMemoryStream& stream = value->GetBlobStream();
    stream.SetPosition(0);
    if (mode_ == TQLXBlobStreamMode::bmWrite) {
      stream.SetSize(0);
      value->SetNull(true);
      modified_ = true;
    }
    value_ = value;
  } catch (const EQLXDatabaseError&) {
    throw;
  } catch (const qlx::EQLXAbortException&) {
    value_ = nullptr;
  } catch (const std::exception& failure) {
    throw MakeError(failure);
  }
}

TQLXDataSetBlobStream::~TQLXDataSetBlobStream() {
  if (detached_) return;
  std::erase(dataSet_.blobStreams_, this);
  if (modified_ || mode_ == TQLXBlobStreamMode::bmWrite) field_.SetModified(true);
  if (value_ != nullptr && (InOldOrFilterState() || !field_.Modified())) value_->UnloadBlob();
  value_ = nullptr;
  if (modified_) {
    try {
      dataSet_.DataEvent(TQLXDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field_));
    } catch (const std::exception& failure) {
      dataSet_.HandleException(failure);
    }
  }
}

void TQLXDataSetBlobStream::CheckWritable() const {
  if (mode_ == TQLXBlobStreamMode::bmRead) RaiseCannotModify(field_);
}

std::int32_t TQLXDataSetBlobStream::Read(void* buffer, std::int32_t count) {
  if (value_ == nullptr) return 0;
  return value_->GetBlobStream().Read(buffer, count);
}

std::int32_t TQLXDataSetBlobStream::Write(const void* buffer, std::int32_t count) {
  if (value_ == nullptr) return 0;
  CheckWritable();
  const std::int32_t written = value_->GetBlobStream().Write(buffer, count);
  modified_ = true;
  return written;
}

std::int64_t TQLXDataSetBlobStream::Seek(std::int64_t offset, std::int32_t origin) {
  if (value_ == nullptr) return 0;
  return value_->GetBlobStream().Seek(offset, origin);
}

void TQLXDataSetBlobStream::SetSize(std::int64_t size) {
  if (value_ == nullptr) return;
  value_->GetBlobStream().SetSize(size);
  modified_ = true;
}

void TQLXDataSet::DetachBlobStreams() {
  for (TQLXDataSetBlobStream* stream : std::exchange(blobStreams_, {})) stream->Detach();
}

std::unique_ptr<TQLXBlobStream> TQLXDataSet::DoCreateBlobStream(TQLXField& field,
                                                                TQLXBlobStreamMode mode) {
  using enum TQLXDataSetState;
  if (mode != TQLXBlobStreamMode::bmRead) {
    const TQLXDataSetState state = State();
    const bool editing = (state >= dsEdit && state <= dsNewValue) || state == dsInternalCalc;
    if (!editing) DatabaseError("Dataset not in edit or insert mode");
  }
  return std::make_unique<TQLXDataSetBlobStream>(*this, field, mode);
}

}  // namespace quillbase
