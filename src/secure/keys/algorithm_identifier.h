#pragma once
// TScASN1AlgorithmIdentifier: an X.509 AlgorithmIdentifier whose parameters stay raw DER (the
// whole element; a NULL parameter is 05 00). Certificates, revocation lists and keys read them
// from a parsed `SEQ {"Algorithm" OID, "Parameters" OPTIONAL ANY}` node.
#include <cstdint>
#include <memory>
#include <vector>

#include "secure/keys/lexem_info.h"
#include "secure/keys/object_identifier.h"

namespace zbx::secure {

class TScASN1AlgorithmIdentifier : public TScPersistent {
public:
  static const TClassInfo ClassInfo;

  TScASN1AlgorithmIdentifier() : algorithm_(std::make_unique<TScOId>()) {}

  const TClassInfo& ClassType() const override { return ClassInfo; }
  // A plain algorithm identifier assigned from this one (whatever this one's class).
  std::unique_ptr<TScPersistent> Clone() const override;
  // Algorithm and Parameters from another identifier, then Parse.
  void Assign(const TScPersistent* source) override;
  // Interprets Algorithm and Parameters; nothing here.
  virtual void Parse() {}

  // Fills the identifier from a parsed node with the children "Algorithm" and "Parameters";
  // a read-only identifier is filled all the same and stays read-only.
  void DecodeFromLexem(TScLexemInfo& node);

  TScOId& Algorithm() { return *algorithm_; }
  const TScOId& Algorithm() const { return *algorithm_; }
  const std::vector<uint8_t>& Parameters() const { return parameters_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  void CheckReadOnly() const;

protected:
  std::unique_ptr<TScOId> algorithm_;
  std::vector<uint8_t> parameters_;
  bool readOnly_ = false;
};

}  // namespace zbx::secure
