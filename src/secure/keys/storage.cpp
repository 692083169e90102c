// The storage base: lists made on first use, invalidation, the read-only guard and the locked
// entries through which the lists reach a descendant's operations.
#include "secure/keys/storage.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "access/crypto_bytes.h"
#include "platform/exception.h"
#include "secure/base/sc_error.h"
#include "secure/keys/key.h"
#include "secure/keys/user.h"

namespace zbx::secure {

const TClassInfo TScStorage::ClassInfo{"TScStorage", nullptr};

void CheckItemNameCharacters(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    // C1 controls are U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
    const auto next = i + 1 < name.size() ? static_cast<uint8_t>(name[i + 1]) : 0;
    const bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) continue;
    char code[8];
    std::snprintf(code, sizeof code, "U+%04X", c1 ? next : byte);
    throw EOSError(kErrorInvalidName, "An item name holding a control character (" + std::string(code) + " at byte " +
                                          std::to_string(i + 1) + ") is not kept by a storage");
  }
}

namespace {

// The free notifications of every storage and the handlers under way, under one lock that
// outlives the storages (never freed: storages may be freed at exit): a holder reads its storage
// pointer and removes its key in one step against every destructor, and a removal waits for its
// key's handler that another thread runs.
struct TNotifications {
  struct TCall {
    const TScStorage* storage;
    const void* key;
    std::thread::id thread;
  };
  std::mutex lock;
  std::condition_variable handled;
  std::vector<TCall> calls;
};

TNotifications& Notifications() {
  static auto* const state = new TNotifications;
  return *state;
}

// Waits (letting the lock go meanwhile) while another thread runs a handler of key: one that has
// already let its holder forget the storage may still be running.
void WaitForHandlers(std::unique_lock<std::mutex>& guard, const void* key) {
  TNotifications& state = Notifications();
  const std::thread::id self = std::this_thread::get_id();
  state.handled.wait(guard, [&] {
    return std::none_of(state.calls.begin(), state.calls.end(), [&](const TNotifications::TCall& call) {
      return call.key == key && call.thread != self;
    });
  });
}

void EraseKey(std::vector<std::pair<const void*, std::function<void(TScStorage*)>>>& list, const void* key) {
  std::erase_if(list, [key](const auto& holder) { return holder.first == key; });
}

}  // namespace

TScStorage::~TScStorage() {
  // One holder at a time, each taken out under the lock: a handler may free other holders (a pool
  // closing its connections frees their clients), which then take their own notifications out.
  // The handler runs without the lock, marked under way: its holder's removal waits for it.
  TNotifications& state = Notifications();
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    std::function<void(TScStorage*)> handler;
    const void* key;
    {
      std::lock_guard guard(state.lock);
      if (freeNotifications_.empty()) break;
      key = freeNotifications_.front().first;
      handler = std::move(freeNotifications_.front().second);
      freeNotifications_.erase(freeNotifications_.begin());
      state.calls.push_back({this, key, self});
    }
    try {
      handler(this);
    } catch (...) {
      // A destructor reports nothing; the other holders are told all the same.
    }
    handler = nullptr;
    {
      std::lock_guard guard(state.lock);
      std::erase_if(state.calls, [&](const TNotifications::TCall& call) {
        return call.storage == this && call.key == key && call.thread == self;
      });
    }
    state.handled.notify_all();
  }
  TScStorage::Invalidate();
}

void TScStorage::AddFreeNotification(const void* key, std::function<void(TScStorage*)> handler) {
  std::lock_guard guard(Notifications().lock);
  for (auto& holder : freeNotifications_)
    if (holder.first == key) {
      holder.second = std::move(handler);
      return;
    }
  freeNotifications_.emplace_back(key, std::move(handler));
}

void TScStorage::RemoveFreeNotification(const void* key) {
  std::unique_lock guard(Notifications().lock);
  EraseKey(freeNotifications_, key);
  WaitForHandlers(guard, key);
}

void TScStorage::RemoveFreeNotification(const std::atomic<TScStorage*>& storage, const void* key) {
  std::unique_lock guard(Notifications().lock);
  if (TScStorage* current = storage.load()) EraseKey(current->freeNotifications_, key);
  WaitForHandlers(guard, key);
}

void TScStorage::Invalidate() {
  // Taken out under the storage lock, let go after it: freeing takes each list's lock, which
  // comes before the storage's.
  Ref<TScKeyList> keys;
  Ref<TScUserList> users;
  Ref<TScCertificateList> certificates;
  Ref<TScCRLList> crls;
  std::lock_guard guard(lock_);
  keys = std::move(keys_);
  users = std::move(users_);
  certificates = std::move(certificates_);
  crls = std::move(crls_);
}

void TScStorage::SetReadOnly(bool value) {
  if (readOnly_.exchange(value) != value) Invalidate();
}

namespace {

// The user named name, held for the check: an Invalidate on another thread meanwhile lets the
// storage's list go, not the user under the check.
Ref<TScUser> UserNamed(TScStorage& storage, const std::string& name) {
  return RefAs<TScUser>(storage.UserList()->FindByNameRef(name));
}

}  // namespace

bool TScStorage::CheckUserPass(const TScSSHClientInfo& clientInfo, const std::string& password) {
  bool accept = false;
  if (const Ref<TScUser> user = UserNamed(*this, clientInfo.User)) {
    // A user without a password is never let in by one; the digests compare in constant time.
    const std::string& stored = user->GetPasswordHash();
    const std::string given = TScUser::HashPassword(password);
    accept = !stored.empty() && stored.size() == given.size() &&
             ConstantTimeDiff(stored.data(), given.data(), static_cast<int32_t>(given.size())) == 0;
  }
  if (OnCheckUserPass) OnCheckUserPass(this, clientInfo, password, accept);
  return accept;
}

bool TScStorage::CheckUserKey(const TScSSHClientInfo& clientInfo, TScKey* key) {
  bool accept = false;
  if (const Ref<TScUser> user = UserNamed(*this, clientInfo.User)) {
    const TScKey* stored = user->GetKey();
    accept = key != nullptr && stored != nullptr && (user->GetAuthentications() & kAuthenticationPublicKey) != 0 &&
             stored->GetReady() && key->GetReady() && stored->IsEqual(key);
  }
  if (OnCheckUserKey) OnCheckUserKey(this, clientInfo, key, accept);
  return accept;
}

void TScStorage::CheckReadOnly() const {
  if (readOnly_.load()) throw EScError(seChangingReadOnlyStorage);
}

void TScStorage::Flush() { CheckReadOnly(); }

void TScStorage::ReadItem(TScStorageItem& item) {
  std::lock_guard guard(lock_);
  LoadItem(item);
}

void TScStorage::WriteItem(TScStorageItem& item) {
  CheckReadOnly();
  CheckItemNameCharacters(item.GetItemName());
  std::lock_guard guard(lock_);
  SaveItem(item);
}

void TScStorage::WriteNewItem(TScStorageItem& item) {
  CheckReadOnly();
  CheckItemNameCharacters(item.GetItemName());
  std::lock_guard guard(lock_);
  SaveNewItem(item);
}

void TScStorage::RemoveItem(TScStorageItem& item) {
  CheckReadOnly();
  std::lock_guard guard(lock_);
  DeleteItem(item);
}

void TScStorage::ChangeItemName(TScStorageItem& item, const std::string& newName, bool mustExist) {
  CheckReadOnly();
  CheckItemNameCharacters(newName);
  std::lock_guard guard(lock_);
  RenameItem(item, newName, mustExist);
}

void TScStorage::ReadNames(const TScStorageItemClass& itemClass, std::vector<std::string>& names) {
  std::lock_guard guard(lock_);
  names.clear();
  GetNames(itemClass, names);
}

void TScStorage::RaiseNotFound(const TScStorageItem& item) {
  throw EScError::CreateFmt("%s \"%s\" not found", {item.ClassName(), item.GetItemName()}, seObjectNotFound);
}

}  // namespace zbx::secure
