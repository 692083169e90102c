// The code of dbf_connection.h: the connection of the DBF engine: its database is a folder of DBF tables. Used by
// the DBF engine and the Python binding.
#include "dbf/dbf_connection.h"

#include <exception>
#include <string>

#include "access/cr_transaction.h"
#include "dbf/dbf_code_page.h"
#include "dbf/dbf_data.h"
#include "dbf/dbf_database.h"
#include "dbf/dbf_direct_command.h"
#include "dbf/dbf_direct_connector.h"
#include "dbf/dbf_direct_loader.h"
#include "dbf/dbf_direct_record_set.h"
#include "dbf/dbf_meta_data.h"
#include "dbf/dbf_virtual_connection.h"
#include "platform/file_system.h"
#include "sqlengine/lite_props.h"

namespace zbx {
namespace {

constexpr const char* kNonDirect = "Non-Direct Mode is not supported";
constexpr const char* kDirectAccess = "Direct access";
constexpr int32_t kMaxCharLength = 254;

// An enumeration property: an ordinal outside the enumeration is refused.
template <class E>
E PropEnum(const Variant& value, int32_t count, const char* name) {
  // The ordinal is checked against the enumeration's size before the cast. For example, with count
  // 3 an ordinal of 3 or -1 raises "Invalid value 3 for ConnectMode" (or "-1"), so no out-of-range
  // enumerator is ever stored.
  const int32_t ordinal = PropInt32(value);
  if (ordinal < 0 || ordinal >= count)
    throw Exception("Invalid value " + std::to_string(ordinal) + " for " + std::string(name));
  return static_cast<E>(ordinal);
}

const TEnumTypeInfo& FormatNames() {
  // The names are listed by ordinal, and SetProp checks DBFFormat against the count 10. A name
  // added here needs the same count there, or its ordinal is refused.
  static const TEnumTypeInfo info("TDBFFormat", {"dfAuto", "dfdBaseIII", "dfdBaseIV", "dfdBaseV", "dfdBaseVII",
                                                 "dfFoxPro2", "dfVisualFoxPro", "dfHiPerSix", "dfCodebase",
                                                 "dfClipper"});
  return info;
}

const TEnumTypeInfo& CodePageNames() {
  // The name list is filled by asking GetDBFCodePageInfo for each ordinal from 0 to
  // kDBFCodePageCount-1. Its order therefore always follows TDBFCodePage and the count SetProp
  // checks.
  static const TEnumTypeInfo info = [] {
    std::vector<std::string> names;
    for (int32_t i = 0; i < kDBFCodePageCount; ++i)
      names.emplace_back(GetDBFCodePageInfo(static_cast<TDBFCodePage>(i)).Name);
    return TEnumTypeInfo("TDBFCodePage", std::move(names));
  }();
  return info;
}

const TEnumTypeInfo& ConnectModeNames() {
  // These three names match the count 3 that SetProp passes to PropEnum for ConnectMode.
  static const TEnumTypeInfo info("TDBFConnectMode", {"cmShared", "cmExclusive", "cmUnsafe"});
  return info;
}

const TEnumTypeInfo& IndexKindNames() {
  static const TEnumTypeInfo info("TDBFIndexKind", {"ikNative", "ikLocal"});
  return info;
}

const TEnumTypeInfo& IdentifierCaseNames() {
  static const TEnumTypeInfo info("TDBFIdentifierCase", {"icOriginal", "icLower", "icUpper"});
  return info;
}

}  // namespace

// ---- TDBFConnectionClass ------------------------------------------------------------------

const TDBFConnectionClass& TDBFConnectionClass::Instance() {
  // There is a single class object, and every connection's ClassType answers refer to it.
  static const TDBFConnectionClass instance;
  return instance;
}

std::unique_ptr<TCRConnection> TDBFConnectionClass::Create() const { return Construct<TDBFConnection>(); }

const TCRCommandClass& TDBFConnectionClass::GetCommandClass() const { return TDBFDirectCommandClass::Instance(); }

const TCRRecordSetClass& TDBFConnectionClass::GetRecordSetClass() const {
  return TDBFDirectRecordSetClass::Instance();
}

// Transaction classes are compared by this address in GetInternalTransaction, so each call must
// hand back the same TransactionClassOf instantiation.
TCRTransactionClass TDBFConnectionClass::GetTransactionClass() const {
  return &TransactionClassOf<TDBFDirectTransaction>;
}

const TCRLoaderClass& TDBFConnectionClass::GetLoaderClass() const { return TDBFDirectLoaderClass::Instance(); }

const TCRMetaDataClass& TDBFConnectionClass::GetMetaDataClass() const { return TDBFMetaDataClass::Instance(); }

TCRMapRulesClass TDBFConnectionClass::GetMapRulesClass() const {
  return TDBFDirectCommandClass::Instance().GetMapRulesClass();
}

// ---- TDBFConnection -----------------------------------------------------------------------

TDBFConnection::TDBFConnection(CreateKey key)
    : TCRConnection(key), transactionClass_(key.Class().GetTransactionClass()) {}

// The close step runs while the connector still exists, so it can still reach the virtual
// connection and tables. The connector is freed only afterwards.
TDBFConnection::~TDBFConnection() {
  CloseForDestruction();
  Connector.reset();
}

void TDBFConnection::RaiseNonDirect() { throw Exception(kNonDirect); }

// GetCommandClass, GetRecordSetClass, GetMetaDataClass and GetLoaderClass each call this check
// before answering with the class's object.
void TDBFConnection::CheckDirect() const {
  if (!Direct) RaiseNonDirect();
}

const TCRCommandClass& TDBFConnection::GetCommandClass() const {
  CheckDirect();
  return ClassType().GetCommandClass();
}

const TCRRecordSetClass& TDBFConnection::GetRecordSetClass() const {
  CheckDirect();
  return ClassType().GetRecordSetClass();
}

const TCRMetaDataClass& TDBFConnection::GetMetaDataClass() const {
  CheckDirect();
  return ClassType().GetMetaDataClass();
}

const TCRLoaderClass& TDBFConnection::GetLoaderClass() const {
  CheckDirect();
  return ClassType().GetLoaderClass();
}

TCRTransactionClass TDBFConnection::GetTransactionClass() const {
  // Unlike the other class answers, this one does not raise with Direct off. Instead it names the
  // plain base transaction class.
  return Direct ? ClassType().GetTransactionClass() : &TransactionClassOf<TCRTransaction>;
}

bool TDBFConnection::IsCommandCompatible(TCRCommand& command) {
  // Only DBF direct commands and record sets are accepted. A command of another engine fails this
  // cast and is refused.
  return dynamic_cast<TDBFDirectCommand*>(&command) != nullptr;
}

bool TDBFConnection::IsRecordSetCompatible(TCRRecordSet& recordSet) {
  return dynamic_cast<TDBFDirectRecordSet*>(&recordSet) != nullptr;
}

TDBFDirectConnector& TDBFConnection::GetConnector() {
  // The connector takes UseUnicode once, at construction, through GetProp. It also copies
  // inTransaction_, so that a transaction noted before the connector existed still reaches its
  // virtual connection.
  if (Connector == nullptr) {
    Variant useUnicode;
    GetProp(prUseUnicode, useUnicode);
    Connector = std::make_unique<TDBFDirectConnector>(*this, PropBool(useUnicode));
    Connector->GetVirtualConnection().VirtualTablesTransaction = inTransaction_;
  }
  return *Connector;
}

void TDBFConnection::NoteTransaction(bool active) {
  // The flag is kept even without a connector, so that GetConnector can hand it on when it makes
  // one.
  inTransaction_ = active;
  if (Connector != nullptr) Connector->GetVirtualConnection().VirtualTablesTransaction = active;
}

TDBFDirectTransaction* TDBFConnection::OwnTransaction() {
  // The answer is nullptr unless the internal transaction is a DBF direct one that also lists this
  // connection among its connections.
  auto* own = dynamic_cast<TDBFDirectTransaction*>(InternalTransaction.get());
  return own != nullptr && own->Connections.IndexOf(this) >= 0 ? own : nullptr;
}

void TDBFConnection::SettleTakenOverRollback() {
  // Only the connection's own transaction takes a rollback over.
  if (TDBFDirectTransaction* holder = TablesHolder(); holder != nullptr && holder->HoldsTakenOverRollback())
    holder->SettleTakenOver();
}

TDBFVirtualConnection& TDBFConnection::GetVirtualConnection() { return GetConnector().GetVirtualConnection(); }

uint64_t TDBFConnection::GetSchemaVersion() {
  // This reads the connector only if it exists, so asking the schema version never creates one.
  return Connector != nullptr ? Connector->GetVirtualConnection().SchemaVersion : 0;
}

TDBFDatabase* TDBFConnection::GetDatabase() const {
  // The answer is nullptr while disconnected, even though the connector and its database object
  // can outlive a disconnect.
  return Connected && Connector != nullptr ? Connector->GetDatabase() : nullptr;
}

void TDBFConnection::Connect(std::string_view connectString) {
  if (!Direct) {
    TCRConnection::Connect(connectString);
    return;
  }
  if (Connected) return;
  try {
    // A connector left from an earlier connect is disconnected first. It then gets the current
    // UseUnicode, because it read that value only when it was made.
    if (Connector != nullptr) {
      Connector->Disconnect();
      Connector->GetVirtualConnection().SetProp(prUseUnicode, Variant::FromBoolean(UseUnicode));
    }
    TDBFDirectConnector& connector = GetConnector();
    // A relative folder is the one of the working directory at connect: a later change of
    // directory leaves the connection on its tables.
    Database = platform::AbsolutePath(Database);
    connector.SetProp(prDatabase, Variant::FromAnsiString(Database));
    connector.Connect();
    TCRConnection::Connect(connectString);
    Connected = true;
    // Only the first successful connect records the settings. Later reconnects with other settings
    // are then reported by HoldsSessionState.
    if (!openedWith_) openedWith_ = CurrentSettings();
  } catch (...) {
    // Connected is reset on any failure, including one after connector.Connect succeeded, and the
    // error passes on.
    Connected = false;
    throw;
  }
}

bool TDBFConnection::HoldsSessionState() const {
  // State is held if the base class holds any, if settings differ from those of the first connect,
  // or if the virtual connection holds any. Before the first connect openedWith_ is empty, so
  // settings alone never count.
  return TCRConnection::HoldsSessionState() || (openedWith_ && CurrentSettings() != *openedWith_) ||
         (Connector != nullptr && Connector->GetVirtualConnection().HoldsSessionState());
}

void TDBFConnection::ResetForNextUser() noexcept {
  if (Connector != nullptr) Connector->GetVirtualConnection().ResetForNextUser();
}

void TDBFConnection::CheckNoHandlerRuns(std::string_view what) const {
  if (Connector != nullptr) Connector->GetVirtualConnection().CheckNoHandlerRuns(what);
}

void TDBFConnection::Disconnect() {
  // A non-direct or already disconnected connection returns at once, leaving the connector
  // untouched.
  if (!Direct || !Connected) return;
  // Refused from a handler that a statement runs, before the tables are let go.
  CheckNoHandlerRuns("disconnect");
  if (Connector != nullptr) {
    // Results under way end first, as a SQLite connection's disconnect ends them: their reads
    // hold the tables that the rollback writes and the disconnect drops.
    Connector->GetVirtualConnection().FinalizeStatements();
    // This can raise while a table keeps its undo log. In that case Connected stays true and the
    // connector stays connected.
    RollBackLeftTransaction();
  }
  Connected = false;
  if (Connector != nullptr) Connector->Disconnect();
}

// Disconnect and PrepareForPool both come through here before anything else is released.
void TDBFConnection::RollBackLeftTransaction() {
  TCRTransaction* own = InternalTransaction.get();
  if (own != nullptr && own->GetInTransaction()) {
    try {
      own->Rollback();
    } catch (...) {
      // A failure after which the transaction is no longer active is swallowed, so the tables can
      // still be let go. A failure that leaves it active raises before RollBackTables runs.
      if (own->GetInTransaction()) throw;
      // Rolled back as far as it can be: what stays is said by that error, and the tables go.
    }
  }
  // A transaction object's that holds the tables, or logs a transaction destroyed could not undo.
  RollBackTables();
  if (TDBFDirectTransaction* holder = TablesHolder()) holder->LetGo(*this);
}

void TDBFConnection::PrepareForPool() {
  // Before the files close: a rollback opens them again.
  RollBackLeftTransaction();
  // Every table the folder lists has its data closed if it has data, whether registered or not.
  // The tables themselves stay in the list.
  if (TDBFDatabase* database = GetDatabase()) {
    for (int32_t i = 0; i < database->TableCount(); ++i)
      if (TDBFData* data = database->Table(i).GetData()) data->Close();
  }
}

void TDBFConnection::PayOwedWrites() {
  // Every registered table gets its attempt; only the first failure is kept and rethrown after the
  // loop, and later ones are dropped.
  std::exception_ptr first;
  ForEachTransactionTable([&](TDBFDBase& table) {
    try {
      table.PayWhatIsOwed();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  });
  if (first) std::rethrow_exception(first);
}

void TDBFConnection::Ping() {
  if (!Connected) throw Exception("Not connected");
  // The virtual connection is created here if needed, through GetConnector.
  GetVirtualConnection().Ping();
}

void TDBFConnection::Assign(const TCRConnection& source) {
  TCRConnection::Assign(source);
  // Only Database is copied beyond the base properties, and only from another DBF connection.
  // Options, Direct and DBFFormat are left as they are.
  if (const auto* dbf = dynamic_cast<const TDBFConnection*>(&source)) Database = dbf->Database;
}

TCRTransaction* TDBFConnection::GetInternalTransaction() {
  // With Direct switched off after creation, the wanted class becomes the base TCRTransaction. The
  // old transaction must then be inactive (else CheckInactive raises) before it is detached,
  // replaced and given this connection.
  const TCRTransactionClass wanted = GetTransactionClass();
  if (wanted != transactionClass_) {
    InternalTransaction->CheckInactive();
    InternalTransaction->RemoveConnection(this);
    InternalTransaction = wanted();
    InternalTransaction->AddConnection(this);
    transactionClass_ = wanted;
  }
  return TCRConnection::GetInternalTransaction();
}

// All three version answers share this string, so they are empty with Direct off.
std::string TDBFConnection::GetServerVersion() { return Direct ? kDirectAccess : std::string(); }

std::string TDBFConnection::GetServerVersionFull() { return GetServerVersion(); }

std::string TDBFConnection::GetClientVersion() { return GetServerVersion(); }

template <class T>
void TDBFConnection::SetReconnectingOption(T& field, T value) {
  // An unchanged value does nothing. A new one disconnects first; if that raises (a table keeps
  // its log), the field keeps its old value.
  if (field == value) return;
  Disconnect();
  field = value;
}

bool TDBFConnection::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    // Database, UseUnicode, Tag, CodePage and the nullable and code-page switches are stored
    // without disconnecting, and take effect on the next connect or table registration.
    case prDatabase: Database = PropString(value); return true;
    case prUseUnicode: UseUnicode = PropBool(value); return true;
    case prDBFTag: Tag = PropString(value); return true;
    case prDBFDirect:
      // Direct can only be switched on; false raises the non-direct error and leaves the flag as
      // it is.
      if (!PropBool(value)) RaiseNonDirect();
      Direct = true;
      return true;
    case prDBFFormat: SetReconnectingOption(DBFFormat, PropEnum<TDBFFormat>(value, 10, "DBFFormat")); return true;
    case prCodePage: Options.CodePage = PropEnum<TDBFCodePage>(value, kDBFCodePageCount, "CodePage"); return true;
    case prConnectMode:
      SetReconnectingOption(Options.ConnectMode, PropEnum<TDBFConnectMode>(value, 3, "ConnectMode"));
      return true;
    case prIndexOnReading:
      SetReconnectingOption(Options.IndexOnReading, PropEnum<TDBFIndexKind>(value, 2, "IndexOnReading"));
      return true;
    case prIgnoreDataErrors: SetReconnectingOption(Options.IgnoreDataErrors, PropBool(value)); return true;
    case prIgnoreMetadataErrors: SetReconnectingOption(Options.IgnoreMetadataErrors, PropBool(value)); return true;
    case prIgnoreBrokenTables: SetReconnectingOption(Options.IgnoreBrokenTables, PropBool(value)); return true;
    case prIdentifierCase:
      SetReconnectingOption(Options.IdentifierCase, PropEnum<TDBFIdentifierCase>(value, 3, "IdentifierCase"));
      return true;
    case prAllFieldsAsNullable: Options.AllFieldsAsNullable = PropBool(value); return true;
    case prUseFileCodepage: Options.UseFileCodepage = PropBool(value); return true;
    case prIgnoreIndexErrors:
      SetIgnoreIndexErrors(PropBool(value));
      // The switch belongs to the process, while the value is also kept here so that
      // HoldsSessionState sees a changed setting.
      ignoreIndexErrorsSet_ = PropBool(value);
      return true;
    default: return TCRConnection::SetProp(prop, value);
  }
}

bool TDBFConnection::GetProp(TPropId prop, Variant& value) {
  switch (prop) {
    case prDatabase: value = PropValue(Database); return true;
    // The maximum string size is fixed, not a stored setting, so SetProp has no case for it.
    case prMaxStringSize: value = PropValue(kMaxCharLength); return true;
    case prUseUnicode: value = PropValue(UseUnicode); return true;
    case prDBFTag: value = PropValue(Tag); return true;
    case prDBFDirect: value = PropValue(Direct); return true;
    // Enumerations are answered as their int32 ordinals, the same numbers SetProp takes back
    // through PropEnum.
    case prDBFFormat: value = PropValue(int32_t{DBFFormat}); return true;
    case prCodePage: value = PropValue(int32_t{Options.CodePage}); return true;
    case prConnectMode: value = PropValue(int32_t{Options.ConnectMode}); return true;
    case prIndexOnReading: value = PropValue(int32_t{Options.IndexOnReading}); return true;
    case prIgnoreDataErrors: value = PropValue(Options.IgnoreDataErrors); return true;
    case prIgnoreMetadataErrors: value = PropValue(Options.IgnoreMetadataErrors); return true;
    case prIgnoreBrokenTables: value = PropValue(Options.IgnoreBrokenTables); return true;
    case prIdentifierCase: value = PropValue(int32_t{Options.IdentifierCase}); return true;
    case prAllFieldsAsNullable: value = PropValue(Options.AllFieldsAsNullable); return true;
    case prUseFileCodepage: value = PropValue(Options.UseFileCodepage); return true;
    // This reads the process switch, not ignoreIndexErrorsSet_, so it can show another
    // connection's setting.
    case prIgnoreIndexErrors: value = PropValue(GetIgnoreIndexErrors()); return true;
    default: return TCRConnection::GetProp(prop, value);
  }
}

std::unique_ptr<TConnectionStringBuilder> TDBFConnection::CreateConnectionStringBuilder() {
  // Both lambdas capture this, so the builder must not outlive the connection.
  return TConnectionStringBuilder::Create<TDBFConnectionStringBuilder>(
      [this](TPropId prop) {
        Variant value;
        GetProp(prop, value);
        return value;
      },
      [this](TPropId prop, const Variant& value) { SetProp(prop, value); });
}

void TDBFConnection::ForEachTransactionTable(const std::function<void(TDBFDBase&)>& visit) {
  TDBFDatabase* database = GetDatabase();
  if (database == nullptr) return;
  // A table registered later joins an active transaction then (TDBFDatabase::RegisterTable).
  for (int32_t i = 0; i < database->TableCount(); ++i) {
    TDBFTable& table = database->Table(i);
    // Only registered tables are visited, and their data is dereferenced without a null check.
    if (table.Registered) visit(table.GetData()->GetTable());
  }
}

// ---- TDBFConnectionStringBuilder ----------------------------------------------------------

void TDBFConnectionStringBuilder::InitParams() {
  // The base parameters come first. The lists in braces are further names accepted for each
  // parameter.
  TCRConnectionStringBuilder::InitParams();
  const Variant no = Variant::FromBoolean(false);
  const Variant zero = Variant::FromInteger(0);
  AddParam(0, "Database", {"Host"}, prDatabase, cvtString, Variant::FromAnsiString(""));
  // Each enumeration defaults to ordinal 0, the first name of its list (dfAuto here), not the
  // member's own initial value.
  AddParam(0, "DBFFormat", {"DBF Format"}, prDBFFormat, cvtEnum, zero, &FormatNames(), "df");
  AddParam(0, "CodePage", {"Code Page"}, prCodePage, cvtEnum, zero, &CodePageNames(), "dp");
  AddParam(0, "ConnectMode", {"Connect Mode"}, prConnectMode, cvtEnum, zero, &ConnectModeNames(), "cm");
  AddParam(0, "IndexOnReading", {"Index On Reading"}, prIndexOnReading, cvtEnum, zero, &IndexKindNames(), "ik");
  AddParam(0, "IgnoreDataErrors", {"Ignore Data Errors"}, prIgnoreDataErrors, cvtBoolean, no);
  AddParam(0, "IgnoreMetadataErrors", {"Ignore Metadata Errors"}, prIgnoreMetadataErrors, cvtBoolean, no);
  AddParam(0, "IgnoreBrokenTables", {"Ignore Broken Tables"}, prIgnoreBrokenTables, cvtBoolean, no);
  AddParam(0, "IgnoreIndexErrors", {"Ignore Index Errors"}, prIgnoreIndexErrors, cvtBoolean, no);
  AddParam(0, "IdentifierCase", {"Identifier Case"}, prIdentifierCase, cvtEnum, zero, &IdentifierCaseNames(), "ic");
  AddParam(0, "AllFieldsAsNullable", {"All Fields As Nullable"}, prAllFieldsAsNullable, cvtBoolean, no);
  // UseFileCodepage is the one boolean parameter that defaults to true.
  AddParam(0, "UseFileCodepage", {"Use File Code Page"}, prUseFileCodepage, cvtBoolean, Variant::FromBoolean(true));
}

}  // namespace zbx
