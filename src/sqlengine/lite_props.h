// Property ids of the SQLite connection (and of the commands that read them). Used by the SQL engine and the DBF
// engine.
#pragma once

#include "access/cr_props.h"

namespace zbx {

// Property ids of the SQLite connection (and of the commands that read them).
constexpr TPropId prUseUnicode = 93;
constexpr TPropId prClientLibrary = 1002;
constexpr TPropId prEncryptionKey = 1004;
constexpr TPropId prAnsiTexts = 1005;
constexpr TPropId prSharedCache = 1006;
constexpr TPropId prBusyTimeout = 1007;
constexpr TPropId prReadUncommitted = 1008;
constexpr TPropId prUniNoCaseCollation = 1010;
constexpr TPropId prDateFormat = 1011;
constexpr TPropId prTimeFormat = 1012;
constexpr TPropId prForeignKeys = 1013;
constexpr TPropId prDirect = 1014;
constexpr TPropId prForceCreateDatabase = 1015;
constexpr TPropId prEncryptionAlgorithm = 1016;
constexpr TPropId prUnixJulianDates = 1018;
constexpr TPropId prEnableLoadExtension = 1019;
constexpr TPropId prOpenMode = 1020;
constexpr TPropId prLockingMode = 1025;
constexpr TPropId prSynchronous = 1026;
constexpr TPropId prJournalMode = 1027;
constexpr TPropId prIntegerAsBigInt = 1028;
constexpr TPropId prRealAsFloat = 1035;

// Property ids of the SQLite record set.
constexpr TPropId prFieldsAsLiterals = 1003;
constexpr TPropId prUnsizedTextAsString = 1022;
constexpr TPropId prDetectTypesFromValues = 1023;
constexpr TPropId prAutoIncrementType = 1036;

// Property ids of the SQLite loader (beside prAutoCommitFlag).
constexpr TPropId prCommitInterval = 1017;

}  // namespace zbx
