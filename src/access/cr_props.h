// Property identifiers of the property bag (SetProp / GetProp). Used by the data-access framework, the SQL engine,
// the DBF engine and the Python binding.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/variant.h"

namespace zbx {

// Property identifiers of the property bag (SetProp / GetProp). One number may mean different
// things in different classes (22 is a connection option and the transaction's isolation level).
using TPropId = int32_t;

// Connection.
constexpr TPropId prUsername = 1;
constexpr TPropId prPassword = 2;
constexpr TPropId prServer = 3;
constexpr TPropId prFailOverDisconnect = 4;
constexpr TPropId prAutoCommitFlag = 5;  // also accepted by the command
constexpr TPropId prConvertEOL = 16;
constexpr TPropId prReserved19 = 19;
constexpr TPropId prOption22 = 22;
constexpr TPropId prDatabase = 24;
constexpr TPropId prReserved25 = 25;
constexpr TPropId prMaxStringSize = 26;
constexpr TPropId prEnableBCD = 27;     // connection and command
constexpr TPropId prEnableFmtBCD = 28;  // connection and command
constexpr TPropId prNewRecordFlag = 34;
constexpr TPropId prLastInsertId = 35;  // connection and command
constexpr TPropId prOption47 = 47;
constexpr TPropId prTimeKind = 101;
// Transport option sets of the connection.
constexpr TPropId prHttpEnabled = 50;
constexpr TPropId prHttpUrl = 51;
constexpr TPropId prHttpUsername = 52;
constexpr TPropId prHttpPassword = 53;
constexpr TPropId prHttpToken = 54;
constexpr TPropId prHttpAuthenticationType = 55;
constexpr TPropId prHttpTrustServerCertificate = 56;
constexpr TPropId prProxyHostname = 57;
constexpr TPropId prProxyPort = 58;
constexpr TPropId prProxyUsername = 59;
constexpr TPropId prProxyPassword = 60;
constexpr TPropId prProxySocksVersion = 61;
constexpr TPropId prProxyResolveDNS = 62;
constexpr TPropId prProxyUseSystemSettings = 63;
constexpr TPropId prSSLEnabled = 64;
constexpr TPropId prSSLCA = 65;
constexpr TPropId prSSLCert = 66;
constexpr TPropId prSSLKey = 67;
constexpr TPropId prSSLCipher = 68;
constexpr TPropId prSSLIgnoreServerCertificateValidity = 69;
constexpr TPropId prSSLIgnoreServerCertificateConstraints = 70;
constexpr TPropId prSSLTrustServerCertificate = 71;
constexpr TPropId prSSLIgnoreServerCertificateInsecurity = 72;
constexpr TPropId prSSLKeyPassword = 73;
constexpr TPropId prSSHEnabled = 74;
constexpr TPropId prSSHHostname = 75;
constexpr TPropId prSSHPort = 76;
constexpr TPropId prSSHUsername = 77;
constexpr TPropId prSSHPassword = 78;
constexpr TPropId prSSHClientKey = 79;
constexpr TPropId prSSHServerKey = 80;
constexpr TPropId prSSHPath = 81;
constexpr TPropId prSSHClientKeyPassword = 82;

// Transaction.
constexpr TPropId prIsolationLevel = 22;
constexpr TPropId prOption23 = 23;

// Command.
constexpr TPropId prScanParams = 7;
constexpr TPropId prRowsAffected = 9;  // answered by the engines' commands
constexpr TPropId prRawSQL = 20;
constexpr TPropId prQuoteNames = 21;
constexpr TPropId prReserved29 = 29;
constexpr TPropId prOption31 = 31;
constexpr TPropId prReserved32 = 32;
constexpr TPropId prReserved40 = 40;
constexpr TPropId prReserved49 = 49;
constexpr TPropId prBatchRowsDone = 91;
constexpr TPropId prReserved92 = 92;
constexpr TPropId prReserved95 = 95;
constexpr TPropId prBatchIters = 96;
constexpr TPropId prBatchOffset = 97;

// Record set.
constexpr TPropId prUniDirectional = 10;
constexpr TPropId prFetchRows = 11;
constexpr TPropId prFetchAll = 12;
constexpr TPropId prKeepLongStrings = 14;
constexpr TPropId prInlineValues = 15;
constexpr TPropId prIndexFieldNames = 17;
constexpr TPropId prRefreshByQuery = 30;
constexpr TPropId prFetchAllLocked = 33;
constexpr TPropId prFieldsOrigin = 37;
constexpr TPropId prDefaultValues = 38;
constexpr TPropId prFieldOriginMode = 39;
constexpr TPropId prReserved41 = 41;  // accepted and ignored
constexpr TPropId prEncryptedFields = 42;
constexpr TPropId prFullRefresh = 84;
constexpr TPropId prOption85 = 85;
constexpr TPropId prKeyFields = 86;
constexpr TPropId prUpdatingTable = 87;
constexpr TPropId prPrefetchedFields = 89;
constexpr TPropId prReleaseLoadedValues = 90;
constexpr TPropId prFieldMarks = 94;

// Raises the base exception "Internal error in <method>.\r\nInvalid <what>: <value>".
[[noreturn]] void RaiseInternalError(std::string_view method, std::string_view what, std::string_view value);
// The root answer of a property bag to an identifier nobody handled: the internal error naming
// `method` ("TCRConnection.SetProp"), "Prop" and the identifier.
[[noreturn]] void RaiseInvalidProp(std::string_view method, TPropId prop);

// Variant conversions of property setters. A variant of the wrong kind (or a text that does not
// read as the type) raises the variant conversion error, a number outside the field's range the
// variant overflow error; neither message carries the value.
bool PropBool(const Variant& value);
std::string PropString(const Variant& value);
int32_t PropInt32(const Variant& value);
// A small code stored in 8 bits: 0..255, anything else is the range error (never wrapped).
uint8_t PropByte(const Variant& value);

// One field of a property bag, written from and read into a variant with the conversions above.
inline void SetPropField(bool& field, const Variant& value) { field = PropBool(value); }
inline void SetPropField(std::string& field, const Variant& value) { field = PropString(value); }
inline void SetPropField(int32_t& field, const Variant& value) { field = PropInt32(value); }
inline void SetPropField(uint8_t& field, const Variant& value) { field = PropByte(value); }
inline Variant PropValue(bool field) { return Variant::FromBoolean(field); }
inline Variant PropValue(const std::string& field) { return Variant::FromAnsiString(field); }
inline Variant PropValue(int32_t field) { return Variant::FromInteger(field); }
inline Variant PropValue(uint8_t field) { return Variant::FromInteger(field); }

}  // namespace zbx
