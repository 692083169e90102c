// Codebase: the FoxPro 2 dialect with tables of its own table format. Used by dbf_table_classes.h.
#pragma once
#include "dbf/dbf_foxpro.h"

namespace zbx {

// Codebase: the FoxPro 2 dialect with tables of its own table format. Its records keep the
// deletion byte (fields start at byte 1); memo references are decimal block numbers, "0" for
// no value.
class TDBFCodebase : public TDBFFoxPro {
public:
  static const TDBFDBaseClass& Class();
  const TDBFDBaseClass& ClassType() const override { return Class(); }
  TDBFCodebase(const std::string& folder, const std::string& name, TDBFFormat tableFormat);

  // The field's blanks, then the block's digits ending at its last byte ("0" for none).
  void WriteMemoReference(int32_t field, uint32_t block, uint32_t length) override;
  // An M field holding "0" is NULL.
  bool IsFieldNull(int32_t field) override;
};

}  // namespace zbx
