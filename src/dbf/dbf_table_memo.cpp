// The table object's memo side: opening the memo file and reading and writing memo values. Used through
// dbf_table.h.
#include <algorithm>
#include <typeinfo>

#include "dbf/dbf_codecs.h"
#include "dbf/dbf_field_types.h"
#include "dbf/dbf_memo_file.h"
#include "dbf/dbf_table.h"
#include "dbf/dbf_table_classes.h"
#include "foundation/variant_convert.h"
#include "platform/exception.h"
#include "platform/file_system.h"

namespace zbx {

TDBFMemoFileClass TDBFDBase::GetMemoFileClass() const { return &TDBFMemoFile::ClassOf<TDBFMemoFile>; }
TDBFMemoFileClass TDBFClipper::GetMemoFileClass() const { return &TDBFMemoFile::ClassOf<TDBFClipperMemo>; }
TDBFMemoFileClass TDBFDBaseIV::GetMemoFileClass() const { return &TDBFMemoFile::ClassOf<TDBFIVMemo>; }

void TDBFDBase::OpenMemoFile() {
  std::unique_ptr<TDBFMemoFile> memo;
  try {
    memo = GetMemoFileClass()(*this, DerivedFileName(GetMemoExtension()), false);
  } catch (EOSError& e) {
    if (e.ErrorCode() != kErrorFileNotFound) throw;
    // Said as the memo file of the table, and, where one of another dialect lies beside it, that
    // the dialect read in may not be the table's own (a DBFFormat other than its own).
    std::string message = "The memo file of the table " + fileName_ + " is missing: " + e.Message();
    for (const char* extension : {".DBT", ".FPT", ".SMT"}) {
      if (extension == GetMemoExtension()) continue;
      const std::string other = platform::FindFileIgnoringCase(DerivedFileName(extension));
      if (!platform::FileExists(other)) continue;
      message += ". Beside it lies " + other + ", a memo file of another dialect than " + DBFFormatName(format_) +
                 ": the table may be of another dialect than the one it is read as" + ReadAsFor();
      break;
    }
    e.SetMessage(message);
    throw;
  }
  memo->OpenFile();
  memo_ = std::move(memo);
}

std::string TDBFDBase::ReadAsFor() const {
  // Read as another dialect than its version byte names (tableFormat_): for a field of a type that
  // dialect has not.
  if (tableFormat_ == dfAuto || tableFormat_ == format_) return {};
  const std::string name = fileName_.substr(fileName_.find_last_of('/') + 1);
  const std::unique_ptr<TDBFDBase> named = DBFClassForFormat(tableFormat_).Create(folder_, name, tableFormat_);
  for (int32_t field = 0; field < FieldCount(); ++field) {
    const char letter = FieldInfo(field).Letter;
    if (named->IsTypeAllowed(letter) || IsNullFlagsField(field)) continue;
    std::string dialects;
    for (int f = dfdBaseIII; f <= dfClipper; ++f) {
      const auto format = static_cast<TDBFFormat>(f);
      if (DBFClassForFormat(format).Create(folder_, name, format)->IsTypeAllowed(letter))
        dialects += (dialects.empty() ? "" : ", ") + DBFFormatName(format);
    }
    return " (it is read as " + DBFFormatName(format_) + " for its field \"" + GetFieldName(field) + "\" of type " +
           LetterText(letter) + ", which a table of type " + DBFFormatName(tableFormat_) +
           " has not; the dialects with fields of type " + LetterText(letter) + ": " + dialects + ")";
  }
  return {};
}

TDBFMemoFile& TDBFDBase::MemoFile() {
  if (!stream_) Reopen(true, false);
  if (!memo_) OpenMemoFile();
  return *memo_;
}

void TDBFDBase::ReadMemoValue(TDBFFieldValue& value, int32_t field, uint32_t blockOrLength, bool inlineValue,
                              bool binary, uint32_t length) {
  // The blob of the last value is emptied and used again when no one holds it any more (the
  // row path copies each value out at once): a scan then makes one blob, not one per value.
  Ref<TBlob> blob;
  if (memoBlob_ && memoBlob_->RefCount() == 1 && !memoBlob_->GetIsUnicode() && !memoBlob_->GetRollback() &&
      !memoBlob_->RollbackShown()) {
    memoBlob_->Clear();
    blob = memoBlob_;
  } else {
    blob = MakeShared<TBlob>();
    memoBlob_ = blob;
  }
  if (inlineValue) {
    std::span<const uint8_t> bytes = FieldBytes(field);
    blob->Write(0, std::min<uint64_t>(blockOrLength, bytes.size()), bytes.data());
  } else {
    TDBFMemoFile& memo = MemoFile();
    try {
      memo.ReadBlob(*blob, blockOrLength, length, binary || rawMemo_);
    } catch (const Exception& e) {
      // A damaged value is reported with where it is: the memo file, the field, the record.
      if (typeid(e) != typeid(Exception)) throw;
      throw EDBFMemoUnreadable(e.Message() + " (" + memo.GetFileName() + ", field " + GetFieldName(field) +
                               ", record " + std::to_string(recNo_ + 1) + ")");
    }
  }
  value.Clear();
  value.Kind = TDBFValueKind::Blob;
  value.Blob = std::move(blob);
  value.Replaced = !inlineValue && !binary && MemoFile().LastTextReplaced();
}

int32_t TDBFDBase::WriteMemoValue(int32_t field, bool binary, const TVirtualValue& value) {
  if (!appending_) {
    // A memo that already holds the value is not written again; an empty value is one (a memo
    // of no block reads NULL), so it goes into a block of its own over NULL.
    if (IsFieldNull(field)) {
      if (!HasValue(value)) return 0;
    } else {
      // A file of another format is refused before its value is read in this one.
      MemoFile().CheckValuesFormat();
      TDBFFieldValue stored;
      try {
        ReadFieldValue(field, stored);
      } catch (const EDBFMemoUnreadable&) {
        stored.Clear();  // a value the memo file does not hold is written anew
      }
      if (stored.Kind == TDBFValueKind::Blob && stored.Blob->GetSize() == ValueByteLength(value)) {
        std::vector<uint8_t> fresh;
        if (value.ValueType == vvBlob) {
          AppendVariantBytes(value.Value, fresh);
        } else {
          std::string text = VarToAnsiText(value.Value);
          fresh.assign(text.begin(), text.end());
        }
        if (stored.Blob->GetBytes() == fresh) return static_cast<int32_t>(fresh.size());
      }
    }
  }
  uint32_t block = 0;
  TDBFMemoFile& memo = MemoFile();
  if (statementMark_ >= 0 && !statementMemoMark_.IsSet()) statementMemoMark_ = memo.Mark();
  if (appending_ && !rowMemoMark_.IsSet()) rowMemoMark_ = memo.Mark();
  uint32_t length;
  try {
    length = memo.WriteBlob(value, binary, block);
  } catch (const EDBFMemoEndInValue&) {
    // dBase III ends a memo at its first 1A: the rest would be lost.
    throw EDBFTextNotHeld("Field \"" + GetFieldName(field) + "\" of record " + std::to_string(recNo_ + 1) +
                          " cannot hold the value given: it holds the character 0x1A (U+001A), at which a memo of " +
                          "this table's memo file ends.\r\n" + fileName_);
  }
  WriteMemoReference(field, block, length);
  return static_cast<int32_t>(length);
}

void TDBFDBase::CutMemoBack(const TDBFMemoFile::TMark& mark) {
  if (!mark.IsSet() || !memo_) return;
  // A record that may still name the blocks keeps them: one a failed write may have left torn, appends
  // the header on disk may still count, records past the count that could not be cut.
  if (!debts_.Torn().empty() || debts_.OwesTail() || HeaderMayCountMore()) return;
  try {
    memo_->CutBack(mark);
  } catch (const std::exception&) {
  }
}

}  // namespace zbx
