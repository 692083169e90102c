// The revocation-list downloader and global storage hooks, and the lookup of a list for a
// distribution point.
//
// Lookups never hand out the lists the storages own: they hand out free-standing copies, shared
// with every check that holds one, and put a fresh copy into a storage in place of the stored list
// under one lock. A replaced list therefore lives on for as long as a check still reads it.
// Downloads are bounded by the lookup scope of the check that asks (count, time, one per address).
// A list goes into the storages only once it verified against the issuer the scope names; a stored
// list that does not verify is dropped from them and fetched once more.
#include "secure/keys/crl_sources.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/exception.h"
#include "secure/keys/certificate_status.h"
#include "secure/keys/crl.h"
#include "secure/keys/general_name.h"
#include "secure/keys/storage.h"

namespace zbx::secure {
namespace {

std::atomic<IScCRLDownloader*> downloader{nullptr};
std::atomic<TScStorage*> globalStorage{nullptr};
thread_local TScCRLLookupScope* currentScope = nullptr;

// The lists handed out, by name, and the lock under which lookups read and change them and the
// storages' lists.
struct TCopies {
  std::mutex lock;
  std::map<std::string, TScCRLRef> byName;
};

TCopies& Copies() {
  static TCopies* copies = new TCopies();  // lives until exit: lists may be held past unload
  return *copies;
}

// The list named name in storage's revocation lists; null when there is none or it cannot be
// read. Under the copies' lock.
TScCRL* Stored(TScStorage* storage, const std::string& name) {
  if (storage == nullptr) return nullptr;
  try {
    auto* crl = dynamic_cast<TScCRL*>(storage->GetCRLs()->FindCRL(name));
    return crl != nullptr && crl->GetReady() ? crl : nullptr;
  } catch (const Exception&) {
    return nullptr;
  }
}

double NextUpdateOf(TScCRL& crl) {
  try {
    return crl.GetNextUpdateUTC();
  } catch (const Exception&) {
    return 0;
  }
}

// A shared copy of a stored list: the one handed out before when its bytes are the same (so that
// what a list decodes on first use is decoded once), else a new one. Under the copies' lock.
TScCRLRef CopyOf(TCopies& copies, TScCRL& stored, const std::string& name) {
  TScCRLRef& slot = copies.byName[name];
  if (slot && slot->GetRawData() == stored.GetRawData()) return slot;
  auto copy = std::make_shared<TScCRL>(nullptr);
  copy->SetRawData(stored.GetRawData());
  copy->SetItemName(name);
  slot = copy;
  return copy;
}

// Puts a copy of crl into storage under name in place of the list stored there. Under the
// copies' lock; a storage that cannot take it keeps what it had.
void Store(TScStorage* storage, const std::string& name, const TScCRL& crl) {
  if (storage == nullptr) return;
  try {
    TScCRLList* list = storage->GetCRLs();
    std::lock_guard guard(list->GetLock());
    if (TScStorageItem* old = list->FindCRL(name)) {
      list->Remove(old);
      delete old;
    }
    auto copy = std::make_unique<TScCRL>(nullptr);
    copy->SetRawData(crl.GetRawData());
    copy->SetItemName(name);
    list->Add(copy.get(), false);
    copy.release();
  } catch (const Exception&) {
  }
}

// Removes the lists named name whose bytes are those of bad from storage. Under the copies' lock.
void Drop(TScStorage* storage, const std::string& name, const TScCRL& bad) {
  if (storage == nullptr) return;
  try {
    TScCRLList* list = storage->GetCRLs();
    std::lock_guard guard(list->GetLock());
    auto* stored = dynamic_cast<TScCRL*>(list->FindCRL(name));
    if (stored == nullptr || stored->GetRawData() != bad.GetRawData()) return;
    list->Remove(stored);
    delete stored;
  } catch (const Exception&) {
  }
}

// Whether issuer issued and signed crl (name, CRL-signing key usage, signature).
bool SignedBy(TScCRL& crl, TScCertificate& issuer) {
  try {
    TScCertificateStatusSet status;
    crl.CheckIssuer(&issuer, status);
    return status.Empty();
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

TScCRLLookupScope::TScCRLLookupScope(int32_t timeoutMs)
    : timeoutMs_(timeoutMs > 0 ? timeoutMs : kDefaultCRLLookupTimeoutMs),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_)) {
  if (currentScope == nullptr) {
    currentScope = this;
    current_ = true;
  }
}

TScCRLLookupScope::~TScCRLLookupScope() {
  if (current_) currentScope = nullptr;
}

TScCRLLookupScope* TScCRLLookupScope::Current() { return currentScope; }

bool TScCRLLookupScope::Fetched(const std::string& url, TScCRLRef& crl) const {
  auto it = fetched_.find(url);
  if (it == fetched_.end()) return false;
  crl = it->second;
  return true;
}

int32_t TScCRLLookupScope::TakeDownload() {
  if (downloads_ >= kMaxCRLDownloadsPerCheck) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  ++downloads_;
  return static_cast<int32_t>(std::min<int64_t>(left.count(), timeoutMs_));
}

void TScCRLLookupScope::RememberFetch(const std::string& url, const TScCRLRef& crl) { fetched_[url] = crl; }

TScCertificate* TScCRLLookupScope::SetIssuer(TScCertificate* issuer) {
  TScCertificate* previous = issuer_;
  issuer_ = issuer;
  return previous;
}

IScCRLDownloader* SetCRLDownloader(IScCRLDownloader* value) { return downloader.exchange(value); }
IScCRLDownloader* GetCRLDownloader() { return downloader.load(); }
TScStorage* SetGlobalCRLStorage(TScStorage* storage) { return globalStorage.exchange(storage); }
TScStorage* GetGlobalCRLStorage() { return globalStorage.load(); }

void TScCRLList::ObtainCRL(IClassTyped* sender, TScStorage* storage, bool allowDownload,
                           const TProxyOptions* proxyOptions, const TScObtainCRLEvent& onObtainCRL,
                           const TScGeneralNames& distributionPointName, bool update, TScCRLRef& crl) {
  crl = nullptr;
  std::string url;
  for (int32_t i = 0; i < distributionPointName.GetCount(); ++i) {
    const std::string& value = distributionPointName.GetItem(i)->Value;
    if (value.compare(0, 4, "http") == 0) {
      url = value;
      break;
    }
  }
  if (!url.empty()) {
    const std::string name = GetNameForURL(url);
    TScStorage* global = GetGlobalCRLStorage();
    TCopies& copies = Copies();
    TScCRLLookupScope ownScope(0);
    TScCRLLookupScope* scope = TScCRLLookupScope::Current();
    TScCertificate* issuer = scope->GetIssuer();
    if (!update) {
      {
        std::lock_guard guard(copies.lock);
        TScCRL* globalCRL = Stored(global, name);
        TScCRL* localCRL = Stored(storage, name);
        // The later NextUpdate wins, the caller's storage on a tie.
        TScCRL* stored = localCRL;
        if (globalCRL != nullptr && (localCRL == nullptr || NextUpdateOf(*globalCRL) > NextUpdateOf(*localCRL)))
          stored = globalCRL;
        try {
          if (stored != nullptr) crl = CopyOf(copies, *stored, name);
        } catch (const Exception&) {
          crl = nullptr;
        }
      }
      // A stored list the issuer did not sign (forged, or another authority's) is dropped, and the
      // list fetched once more.
      if (crl && issuer != nullptr && !SignedBy(*crl, *issuer)) {
        std::lock_guard guard(copies.lock);
        Drop(storage, name, *crl);
        Drop(global, name, *crl);
        auto it = copies.byName.find(name);
        if (it != copies.byName.end() && it->second == crl) copies.byName.erase(it);
        crl = nullptr;
      }
      if (crl) return;
    }
    if (allowDownload && !scope->Fetched(url, crl)) {
      if (const int32_t timeoutMs = scope->TakeDownload(); timeoutMs > 0) {
        try {
          // The download and its check run without the lock; the storages change under it.
          TScCRLRef fresh(TScCRL::DownloadFromURL(url, proxyOptions, timeoutMs).release());
          // Only a list its issuer signed is kept; another one is handed to the check, which
          // reports it, and forgotten.
          if (issuer != nullptr && SignedBy(*fresh, *issuer)) {
            std::lock_guard guard(copies.lock);
            Store(storage, name, *fresh);
            Store(global, name, *fresh);
            copies.byName[name] = fresh;
          }
          crl = fresh;
        } catch (const Exception&) {
          crl = nullptr;
        }
        scope->RememberFetch(url, crl);
      }
    }
    if (crl) return;
  }
  if (onObtainCRL) onObtainCRL(sender, distributionPointName, update, crl);
}

}  // namespace zbx::secure
