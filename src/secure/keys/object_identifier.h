#pragma once
// TScOId, an object identifier in dotted text with the catalogue's friendly name, and TScOIds,
// an owning list of them. Names, extensions and algorithm identifiers hold them.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "secure/base/persistent_object_list.h"

namespace zbx::secure {

class TScOId : public TScPersistent {
public:
  static const TClassInfo ClassInfo;
  using TNotify = std::function<void(TScOId& sender)>;

  TScOId() = default;
  explicit TScOId(std::string_view value) { SetValue(value); }

  const TClassInfo& ClassType() const override { return ClassInfo; }
  std::unique_ptr<TScPersistent> Clone() const override;
  // Value and FriendlyName from another TScOId (not ReadOnly, not the callbacks).
  void Assign(const TScPersistent* source) override;

  const std::string& GetValue() const { return value_; }
  // A read-only object raises seChangingReadOnlyObject; the same text changes nothing.
  void SetValue(std::string_view text);
  const std::string& FriendlyName() const { return friendlyName_; }
  // FriendlyName, or the dotted text when the catalogue has no name.
  const std::string& GetFriendlyName() const { return friendlyName_.empty() ? value_ : friendlyName_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  void CheckReadOnly() const;

  TNotify OnChanging;
  TNotify OnChange;

private:
  std::string value_;
  std::string friendlyName_;
  bool readOnly_ = false;
};

class TScOIds : public TScPersistentObjectList {
public:
  const TClassInfo& GetItemClass() const override { return TScOId::ClassInfo; }
  TScOId* GetItem(int32_t index) const { return static_cast<TScOId*>(TScPersistentObjectList::GetItem(index)); }
};

}  // namespace zbx::secure
