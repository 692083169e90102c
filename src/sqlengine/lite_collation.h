// A named comparison of texts that SQL can use with COLLATE. Used by sqlite_connection.cpp and
// virtual_connection.cpp.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/object_list.h"

namespace zbx {

class TSQLiteConnection;

// A named comparison of texts that SQL can use with COLLATE. SQLite calls one thunk for every
// collation, which hands the two texts to the descriptor given as the collation's data. A
// comparison that fails answers the order of the texts' bytes: no exception reaches SQLite.
class TCustomLiteCollationDesc {
public:
  TCustomLiteCollationDesc(TSQLiteConnection& connection, std::string_view name);
  virtual ~TCustomLiteCollationDesc() = default;
  TCustomLiteCollationDesc(const TCustomLiteCollationDesc&) = delete;
  TCustomLiteCollationDesc& operator=(const TCustomLiteCollationDesc&) = delete;

  // Negative when the first text sorts first, 0 when equal, positive otherwise. The texts come
  // as SQLite passes them: byte counts and pointers, in the descriptor's TextEncoding.
  virtual int32_t Compare(int32_t length1, const void* text1, int32_t length2, const void* text2) = 0;

  // Hands the collation to the connection's database (nothing while it has none). False when
  // SQLite refused it.
  bool RegisterCollation();
  // Removes it while the connection is connected. False when SQLite refused (it then may still
  // call this descriptor).
  bool UnregisterCollation();

  TSQLiteConnection& Connection;  // not owned
  std::string CollationName;
  int32_t TextEncoding;  // SQLITE_UTF16 or SQLITE_UTF8, fixed at construction
};

using TLiteCompareMethod = std::function<int32_t(std::string_view s1, std::string_view s2)>;
using TLiteWideCompareFunction = int32_t (*)(std::u16string_view s1, std::u16string_view s2);

// A collation over 8-bit texts (UTF-8; the stored bytes with the UTF-8 encoding).
class TLiteCollationDesc : public TCustomLiteCollationDesc {
public:
  TLiteCollationDesc(TSQLiteConnection& connection, std::string_view name, TLiteCompareMethod method)
      : TCustomLiteCollationDesc(connection, name), CompareMethod(std::move(method)) {}
  int32_t Compare(int32_t length1, const void* text1, int32_t length2, const void* text2) override;

  TLiteCompareMethod CompareMethod;
};

// A collation over UTF-16 texts (a text of odd byte length loses its last byte).
class TLiteWideCollationDesc : public TCustomLiteCollationDesc {
public:
  TLiteWideCollationDesc(TSQLiteConnection& connection, std::string_view name, TLiteWideCompareFunction function)
      : TCustomLiteCollationDesc(connection, name), CompareFunc(function) {}
  int32_t Compare(int32_t length1, const void* text1, int32_t length2, const void* text2) override;

  TLiteWideCompareFunction CompareFunc;
};

// "UniNoCase": both texts upper-cased (one-to-one per character), then compared by UTF-16 code
// unit; a text that is a prefix of the other sorts first. -1, 0 or 1.
int32_t UniNoCaseCompare(std::u16string_view s1, std::u16string_view s2);

// The collations of one connection, in registration order. A collation is registered when
// added; one of the same name replaces the earlier.
class TSQLiteCollationManager {
public:
  explicit TSQLiteCollationManager(TSQLiteConnection& connection) : Connection(connection) {}
  // Unregisters every collation (only while connected) and frees the descriptors.
  ~TSQLiteCollationManager();
  TSQLiteCollationManager(const TSQLiteCollationManager&) = delete;
  TSQLiteCollationManager& operator=(const TSQLiteCollationManager&) = delete;

  void RegisterCollation(std::string_view name, TLiteCompareMethod method);
  void RegisterWideCollation(std::string_view name, TLiteWideCompareFunction function);
  // Removes the collation of that name; nothing when there is none.
  void UnRegisterCollation(std::string_view name);
  // "UniNoCase".
  void RegisterDefaultCollations();
  void UnRegisterDefaultCollations();

  // While a statement of the database runs SQLite refuses to replace or remove a collation:
  // these raise ESQLiteError (SQLITE_BUSY) and the collation in place stays, registered and listed.
  void AddCollation(std::unique_ptr<TCustomLiteCollationDesc> desc);
  void RemoveCollation(TCustomLiteCollationDesc* desc);
  // The first descriptor whose name equals `name` byte for byte; nullptr when none.
  TCustomLiteCollationDesc* FindCollation(std::string_view name) const;
  // Those SQLite keeps stay, and ESQLiteError (SQLITE_BUSY) names them.
  void UnRegisterAllCollations();

  TSQLiteConnection& Connection;  // not owned
  TCRObjectList<TCustomLiteCollationDesc> Collations;

private:
  [[noreturn]] static void RaiseKept(const std::string& names);

  // Replaced descriptors of another encoding that SQLite did not let go of, kept until the manager
  // goes.
  TCRObjectList<TCustomLiteCollationDesc> retired_;
};

}  // namespace zbx
