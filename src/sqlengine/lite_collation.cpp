// The code of lite_collation.h: a named comparison of texts that SQL can use with COLLATE. Used by
// sqlite_connection.cpp and virtual_connection.cpp.
#include "sqlengine/lite_collation.h"

#include <algorithm>
#include <cstring>

#include "foundation/utf_text.h"
#include "platform/case_map.h"
#include "sqlengine/sqlite_connection.h"
#include "sqlengine/sqlite_error.h"

namespace zbx {
namespace {

// The order of the texts' bytes, shorter first on a common prefix: the answer of a comparison
// that failed.
int32_t CompareBytes(int32_t length1, const void* text1, int32_t length2, const void* text2) {
  // Compares only the shared prefix with memcmp and lets the lengths decide on a tie, so "ab"
  // against "abc" gives memcmp 0 and then -1. The memcmp is skipped when either text is empty, so
  // an empty text's pointer is never read.
  const size_t common = static_cast<size_t>(std::min(length1, length2));
  const int c = common > 0 ? std::memcmp(text1, text2, common) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return length1 < length2 ? -1 : (length1 > length2 ? 1 : 0);
}

int CollationCompareThunk(void* data, int length1, const void* text1, int length2, const void* text2) {
  // Negative lengths become 0, so the size_t casts in CompareBytes, BytesOf and UnitsOf never see
  // a negative count.
  length1 = std::max(length1, 0);
  length2 = std::max(length2, 0);
  // The data pointer is the descriptor that RegisterCollation passed as `this`, so it must stay
  // alive for as long as SQLite keeps the collation.
  auto& desc = *static_cast<TCustomLiteCollationDesc*>(data);
  // The scope lives until the thunk returns, so it covers both the comparison and the byte
  // fallback.
  const TSQLiteConnection::TCallbackScope scope(desc.Connection);
  // Any exception from a comparison is caught here so that none crosses into SQLite's C code; the
  // byte order answers instead.
  try {
    return desc.Compare(length1, text1, length2, text2);
  } catch (...) {
    return CompareBytes(length1, text1, length2, text2);
  }
}

std::string_view BytesOf(int32_t length, const void* text) {
  return std::string_view(static_cast<const char*>(text), static_cast<size_t>(length));
}

// The byte count is halved, so an odd count drops its last byte: 7 bytes give 3 units.
std::u16string_view UnitsOf(int32_t length, const void* text) {
  return std::u16string_view(static_cast<const char16_t*>(text), static_cast<size_t>(length) / 2);
}

// The UTF-16 units of a text upper-cased one character at a time.
class UpperUnits {
public:
  // Only a view is kept, so the text must outlive the UpperUnits.
  explicit UpperUnits(std::u16string_view text) : text_(text) {}

  // False at the end.
  bool Next(char16_t& unit) {
    // A low surrogate left by the previous character is handed out before the text is read any
    // further.
    if (pending_ != 0) {
      unit = pending_;
      pending_ = 0;
      return true;
    }
    if (pos_ >= text_.size()) return false;
    char32_t c = text_[pos_++];
    // ASCII takes a fast path without the platform call: 'q' (0x71) minus 32 gives 'Q' (0x51), and
    // other ASCII passes unchanged.
    if (c < 0x80) {
      unit = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
      return true;
    }
    // A valid pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. An unpaired surrogate goes on as itself.
    if (c >= 0xD800 && c <= 0xDBFF && pos_ < text_.size() && text_[pos_] >= 0xDC00 && text_[pos_] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text_[pos_++] - 0xDC00);
    // One character stays one character of the same unit count, as the platform's mapping does.
    const char32_t upper = platform::UpperCaseChar(c);
    // The upper-cased form is taken only when it stays on the same side of 0x10000, so each
    // character keeps its unit count.
    if ((upper < 0x10000) == (c < 0x10000)) c = upper;
    if (c < 0x10000) {
      unit = static_cast<char16_t>(c);
    } else {
      // This re-encodes the character as a pair: 0x1F600 becomes c = 0xF600, giving a high unit of
      // 0xD83D now and a pending 0xDE00 for the next call.
      c -= 0x10000;
      unit = static_cast<char16_t>(0xD800 + (c >> 10));
      pending_ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return true;
  }

private:
  std::u16string_view text_;
  size_t pos_ = 0;
  // A value of 0 means nothing is pending; a real pending unit is a low surrogate of at least
  // 0xDC00, so it is never 0.
  char16_t pending_ = 0;
};

}  // namespace

// ---- descriptors ---------------------------------------------------------------------------

TCustomLiteCollationDesc::TCustomLiteCollationDesc(TSQLiteConnection& connection, std::string_view name)
    : Connection(connection), CollationName(name), TextEncoding(connection.GetSQLiteTextEncoding()) {}

bool TCustomLiteCollationDesc::RegisterCollation() {
  sqlite3* handle = Connection.GetDatabaseHandle();
  // Without a database handle there is nothing to register yet, and this counts as success.
  if (handle == nullptr) return true;
  return Connection.API->sqlite3_create_collation(handle, CollationName.c_str(), TextEncoding, this,
                                                  &CollationCompareThunk) == SQLITE_OK;
}

bool TCustomLiteCollationDesc::UnregisterCollation() {
  if (!Connection.GetConnected()) return true;
  // A null callback asks SQLite to drop the collation of this name and encoding.
  return Connection.API->sqlite3_create_collation(Connection.GetDatabaseHandle(), CollationName.c_str(),
                                                  TextEncoding, nullptr, nullptr) == SQLITE_OK;
}

int32_t TLiteCollationDesc::Compare(int32_t length1, const void* text1, int32_t length2, const void* text2) {
  // UTF-8 texts reach CompareMethod as their raw bytes; any other encoding is read as UTF-16 and
  // converted with ConvertToAnsiString.
  if (TextEncoding == SQLITE_UTF8) return CompareMethod(BytesOf(length1, text1), BytesOf(length2, text2));
  return CompareMethod(ConvertToAnsiString(UnitsOf(length1, text1)), ConvertToAnsiString(UnitsOf(length2, text2)));
}

int32_t TLiteWideCollationDesc::Compare(int32_t length1, const void* text1, int32_t length2, const void* text2) {
  // This is the reverse of TLiteCollationDesc: UTF-16 units pass straight through, and UTF-8 bytes
  // are converted first.
  if (TextEncoding != SQLITE_UTF8) return CompareFunc(UnitsOf(length1, text1), UnitsOf(length2, text2));
  return CompareFunc(ConvertToUnicodeString(BytesOf(length1, text1)), ConvertToUnicodeString(BytesOf(length2, text2)));
}

int32_t UniNoCaseCompare(std::u16string_view s1, std::u16string_view s2) {
  // Both texts advance in step, and the first differing unit decides. "ab" against "AB" gives 0;
  // "ab" against "abc" ends with hasX false and hasY true, which gives -1.
  UpperUnits a(s1), b(s2);
  for (;;) {
    char16_t x, y;
    const bool hasX = a.Next(x);
    const bool hasY = b.Next(y);
    if (!hasX || !hasY) return hasX ? 1 : (hasY ? -1 : 0);
    if (x != y) return x < y ? -1 : 1;
  }
}

// ---- TSQLiteCollationManager ---------------------------------------------------------------

TSQLiteCollationManager::~TSQLiteCollationManager() {
  // The ESQLiteError that UnRegisterAllCollations raises for collations SQLite keeps is swallowed
  // here, so the destructor never throws.
  try {
    UnRegisterAllCollations();
  } catch (...) {
  }
}

void TSQLiteCollationManager::RegisterCollation(std::string_view name, TLiteCompareMethod method) {
  AddCollation(std::make_unique<TLiteCollationDesc>(Connection, name, std::move(method)));
}

void TSQLiteCollationManager::RegisterWideCollation(std::string_view name, TLiteWideCompareFunction function) {
  AddCollation(std::make_unique<TLiteWideCollationDesc>(Connection, name, function));
}

void TSQLiteCollationManager::UnRegisterCollation(std::string_view name) {
  // An unknown name does nothing.
  if (TCustomLiteCollationDesc* desc = FindCollation(name)) RemoveCollation(desc);
}

void TSQLiteCollationManager::RegisterDefaultCollations() { RegisterWideCollation("UniNoCase", &UniNoCaseCompare); }

void TSQLiteCollationManager::UnRegisterDefaultCollations() { UnRegisterCollation("UniNoCase"); }

void TSQLiteCollationManager::AddCollation(std::unique_ptr<TCustomLiteCollationDesc> desc) {
  // The new collation replaces SQLite's entry of its name and encoding; SQLite refuses while a
  // statement runs, and the listed one stays.
  if (!desc->RegisterCollation()) RaiseKept(desc->CollationName);
  // Registration has already succeeded at this point. With the same encoding, SQLite has already
  // replaced the old entry, so the old descriptor can simply be freed. With another encoding, the
  // old entry is dropped first; if SQLite refuses, the descriptor moves to retired_, because
  // SQLite still holds its pointer.
  if (TCustomLiteCollationDesc* existing = FindCollation(desc->CollationName)) {
    if (existing->TextEncoding == desc->TextEncoding || existing->UnregisterCollation())
      Collations.Remove(existing);
    else
      retired_.Add(Collations.Extract(existing));
  }
  Connection.Session.NoteChange();
  // Appending keeps Collations in registration order.
  Collations.Add(std::move(desc));
}

void TSQLiteCollationManager::RemoveCollation(TCustomLiteCollationDesc* desc) {
  // The throw comes before the removal, so a descriptor that SQLite still points at is never
  // freed.
  if (!desc->UnregisterCollation()) RaiseKept(desc->CollationName);
  Collations.Remove(desc);
  Connection.Session.NoteChange();
}

void TSQLiteCollationManager::RaiseKept(const std::string& names) {
  throw ESQLiteError(SQLITE_BUSY, "unable to delete/modify collation sequence due to active statements: " + names);
}

TCustomLiteCollationDesc* TSQLiteCollationManager::FindCollation(std::string_view name) const {
  // The search is linear and compares names byte for byte, so names that differ only in case are
  // different entries.
  for (const auto& desc : Collations)
    if (desc->CollationName == name) return desc.get();
  return nullptr;
}

void TSQLiteCollationManager::UnRegisterAllCollations() {
  std::string kept;
  // The loop walks backwards so that Delete(i) never shifts an index that is still to be visited.
  for (int32_t i = Collations.Count() - 1; i >= 0; --i) {
    TCustomLiteCollationDesc* desc = Collations.Items(i);
    if (desc->UnregisterCollation()) {
      Collations.Delete(i);
      Connection.Session.NoteChange();
    } else {
      // The names are joined with ", " in reverse list order, for example "B, A".
      kept += (kept.empty() ? "" : ", ") + desc->CollationName;
    }
  }
  // The throw comes only after every entry has been tried, so all the collations that could be
  // released are already gone.
  if (!kept.empty()) RaiseKept(kept);
}

}  // namespace zbx
