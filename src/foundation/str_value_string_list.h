// String keys with a string value each (connection parameters, header collections). Used by the data-access
// framework, the SQL engine and the DBF engine.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/persistent.h"
#include "foundation/string_list_key.h"

namespace zbx {

// String keys with a string value each (connection parameters, header
// collections). Keys compare ignoring ASCII case (CompareStringListKeys).
// Changes notify OnChange unless inside BeginUpdate/EndUpdate.
class TStrValueStringList : public TPersistent, public TKeyedStringItems<std::string> {
public:
  using ChangeEvent = std::function<void(TStrValueStringList* sender)>;

  TStrValueStringList() = default;
  ~TStrValueStringList() override;

  const char* ClassName() const override { return "TStrValueStringList"; }

  // The value of `key`, or "" when absent (nothing is added).
  virtual std::string GetValueByKey(std::string_view key) const;
  // Replaces the value of `key`, or inserts the pair where Add would.
  virtual void SetValueByKey(std::string_view key, std::string_view value);

  int32_t Add(std::string_view key, std::string_view value);
  // CheckItem first; an exception there leaves the list unchanged.
  void InsertItem(int32_t index, std::string_view key, std::string_view value);
  void Delete(int32_t index);
  void Clear();
  // Sorts by key and marks the list sorted (Find then searches binary); no change
  // notification.
  void Sort() { SortItems(); }

  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

  const ChangeEvent& GetOnChange() const { return onChange_; }
  void SetOnChange(ChangeEvent handler) { onChange_ = std::move(handler); }

  // Into another TStrValueStringList: Clear and Add every pair inside one
  // update, so the destination notifies once.
  void AssignTo(TPersistent& dest) const override;

protected:
  // Called with every pair about to be inserted; raise to refuse it.
  virtual void CheckItem(std::string_view key, std::string_view value) {}
  virtual void Changed();
  void NotifyChanged();

private:
  int32_t updateCount_ = 0;
  ChangeEvent onChange_;
};

}  // namespace zbx
