// The on-disk layout of a DBF table file. Used within the DBF engine.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zbx {

// The on-disk layout of a DBF table file: the fixed header (32 bytes; 68 in dBase VII), the
// field descriptors (32 bytes each; 48 in dBase VII), a 0x0D terminator, then the records, each
// led by its deletion byte. Offsets count from the start of the file or of one descriptor;
// multi-byte values are little-endian (LoadLE/StoreLE).

// The fixed header.
constexpr size_t kHeaderVersion = 0;          // dialect and memo bits
constexpr size_t kHeaderLastUpdate = 1;       // year (from 1900; 2000 in Visual FoxPro), month, day
constexpr size_t kHeaderRecordCount = 4;      // uint32
constexpr size_t kHeaderLength = 8;           // uint16: header and descriptors, where the records start
constexpr size_t kHeaderRecordLength = 10;    // uint16: one record with its deletion byte
constexpr size_t kHeaderTableFlags = 28;      // kTableFlag* bits
constexpr size_t kHeaderLanguageDriver = 29;  // the code-page byte (dBase VII: the driver name below)
constexpr size_t kHeaderLanguageDriverName = 32;  // dBase VII: 32 bytes
constexpr size_t kHeaderLanguageDriverNameSize = 32;

constexpr uint8_t kVersionMemo = 0x80;             // the table has a memo file
constexpr uint8_t kVersionDBaseIVMemo = 0x08;      // with kVersionMemo: the dBase IV family's memo mark
constexpr uint8_t kTableFlagProductionIndex = 0x01;  // tags in an index file beside the table (.CDX or .MDX)
constexpr uint8_t kTableFlagMemo = 0x02;             // FoxPro: the table has a memo file

// A 32-byte field descriptor.
constexpr size_t kFieldName = 0;            // 11 bytes, zero-padded
constexpr size_t kFieldType = 11;           // the type letter
constexpr size_t kFieldDisplacement = 12;   // uint32, Visual FoxPro: the field's offset in the record
constexpr size_t kFieldLength = 16;         // the length (its low byte when wide)
constexpr size_t kFieldDecimals = 17;       // decimals, or the length's high byte of a wide text field
constexpr size_t kFieldFlags = 18;          // Visual FoxPro: kFieldFlag* bits
constexpr size_t kFieldAutoIncrementNext = 19;  // uint32, Visual FoxPro: the next counter value
constexpr size_t kFieldAutoIncrementStep = 23;  // Visual FoxPro: the counter's step
constexpr size_t kFieldIndexed = 31;        // dBase IV and V: the field has a production-index tag

constexpr uint8_t kFieldFlagSystem = 0x01;
constexpr uint8_t kFieldFlagNullable = 0x02;
constexpr uint8_t kFieldFlagBinary = 0x04;
constexpr uint8_t kFieldFlagAutoIncrement = 0x08;

// A 48-byte dBase VII field descriptor: a 32-byte name, then these.
constexpr size_t kField7NameSize = 32;
constexpr size_t kField7Type = 32;
constexpr size_t kField7Length = 33;
constexpr size_t kField7Decimals = 34;
constexpr size_t kField7Indexed = 37;
constexpr size_t kField7AutoIncrementNext = 42;  // uint32

// The dBase VII field properties behind the descriptors: a count and the offset of the first
// property (uint16 each), then 15-byte property descriptors.
constexpr size_t kPropertiesCount = 0;
constexpr size_t kPropertiesFirst = 2;
constexpr size_t kPropertySize = 15;
constexpr size_t kPropertyField = 2;   // uint16: the field's number
constexpr size_t kPropertyKind = 4;
constexpr size_t kPropertyType = 5;
constexpr size_t kPropertyCheck = 6;
constexpr size_t kPropertyOffset = 11;  // uint16: the value's offset in the property area
constexpr size_t kPropertyWidth = 13;   // uint16

// The byte that ends the field descriptors.
constexpr uint8_t kDescriptorTerminator = 0x0D;

// A record starts with its deletion byte; the file ends with the end marker after the last record.
constexpr size_t kRecordDeletion = 0;
constexpr uint8_t kRecordDeleted = '*';
constexpr uint8_t kRecordLive = ' ';
constexpr uint8_t kEndMarker = 0x1A;

}  // namespace zbx
