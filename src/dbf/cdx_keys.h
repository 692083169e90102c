// The production CDX index of the FoxPro family (and of HiPer-Six tables that announce one). Used by dbf_foxpro.cpp
// and dbf_hipersix.cpp.
#pragma once
#include <memory>

#include "dbf/dbf_index_file.h"

namespace zbx {

class TDBFDBase;
class TVirtualValue;

// The production CDX index of the FoxPro family (and of HiPer-Six tables that announce one):
// opened when bit 0 of header byte 28 is set, from the table's name with the extension .CDX
// found without regard to case. Fields whose name is a tag's whole expression are marked
// indexed (a tag over an expression has the kind of its result as key type from the file's
// load, TCDXFile::LoadTags). Null when the header marks no index.
std::unique_ptr<TDBFIndexFile> OpenProductionCDX(TDBFDBase& table);

// The key of a CDX tag for the record in which `field` receives `value`, as the tag stores
// keys: texts in the table's code page (blank-padded for C), numbers, B, F and N as sortable
// doubles, I as a sortable double in 8-byte tags and a 4-byte integer otherwise, Y by its
// 64-bit units, D and T as Julian days (a blank date as 0.0), logical values as T or F (a
// logical field's tag as the field's own letters), with a leading 0x80 byte in tags over
// nullable fields. Empty when the tag's FOR condition does not hold for the record. A key of
// another kind than the tag's raises "Invalid data for a key of record N", and every error of
// building the key names the tag (TDBFIndexFile::NameTagInKeyError).
void BuildCDXKey(TDBFDBase& table, TIndexKey& key, const TVirtualValue& value, int32_t field, int32_t tag);

// Whether every key of a CDX tag is the stored bytes of `field` copied as they are
// (TDBFDBase::KeysAreStoredBytes): the tag's expression is that character field alone, over its
// whole width, without a FOR condition, in a table that keeps its text as UTF-8, whose key text
// BuildCDXKey copies byte for byte.
bool CDXKeysAreStoredBytes(TDBFDBase& table, int32_t tag, int32_t field);

// The Julian day number of a day count since 1899-12-30, with the time of day as a fraction.
double DateTimeToJulian(double dateTime);

}  // namespace zbx
