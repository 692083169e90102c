// The revocation-list downloader and global storage hooks, and the lookup of a list for a
// distribution point.
//
// Lookups never hand out the lists the storages own: they hand out free-standing copies, shared
// with every check that holds one, and put a fresh copy into a storage in place of the stored list
// under one lock. A replaced list therefore lives on for as long as a check still reads it. A stored
// list is held by a counted reference while it is copied, so that a storage that lets its lists go
// meanwhile (Invalidate, which takes no lock of the lookups) frees none under the copy.
// Downloads are bounded by the lookup scope of the check that asks (count, time, one per address).
// A list goes into the storages only once it verified against the issuer the scope names; a stored
// list that does not verify is dropped from them and fetched once more.
//
// The process keeps the lists it handed out by name, so that one list is decoded once however
// many checks read it. A list that verified against its issuer is handed out from there, without
// a storage, until its NextUpdate (within kMaxKeptCRLBytes in all, the least recently used going
// first); a list that did not verify is never handed out so. Checks that want one address at
// the same time share one download: the first fetches, the others wait for what it gets within
// their own time.
#include "secure/keys/crl_sources.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/exception.h"
#include "platform/time_zone.h"
#include "secure/keys/ascii_text.h"
#include "secure/keys/asn1_reader.h"
#include "secure/keys/certificate_status.h"
#include "secure/keys/crl.h"
#include "secure/keys/general_name.h"
#include "secure/keys/storage.h"

namespace zbx::secure {
namespace {

std::atomic<IScCRLDownloader*> downloader{nullptr};
std::atomic<TScStorage*> globalStorage{nullptr};
thread_local TScCRLLookupScope* currentScope = nullptr;

// A list handed out: whether its issuer's signature verified (only such a list is handed out
// without a storage) and when it was last handed out.
struct TKept {
  TScCRLRef crl;
  bool verified = false;
  uint64_t used = 0;
};

// A download under way, and what it got (null: nothing) once it has ended.
struct TFlight {
  bool ended = false;
  TScCRLRef crl;
};

// The lists handed out, by name, the downloads under way, by address, and the lock under which
// lookups read and change them and the storages' lists.
struct TCopies {
  std::mutex lock;
  std::condition_variable landed;
  std::map<std::string, TKept> byName;
  size_t keptBytes = 0;  // the sizes of the lists in byName
  uint64_t clock = 0;
  std::map<std::string, std::shared_ptr<TFlight>> flights;
};

TCopies& Copies() {
  static TCopies* copies = new TCopies();  // lives until exit: lists may be held past unload
  return *copies;
}

double NextUpdateOf(TScCRL& crl) {
  try {
    return crl.GetNextUpdateUTC();
  } catch (const Exception&) {
    return 0;
  }
}

// A stored list as read in one step under its lock: the list may be imported again in place
// meanwhile (SetRawData), and is then read before or after, never half replaced or not ready.
struct TStoredList {
  std::vector<uint8_t> rawData;
  double nextUpdate = 0;
  explicit operator bool() const { return !rawData.empty(); }
};

// The list named name in storage's revocation lists, held while it is read (the storage may let
// it go meanwhile: an Invalidate, on any thread); empty when there is none or it cannot be read.
// Under the copies' lock.
TStoredList Stored(TScStorage* storage, const std::string& name) {
  if (storage == nullptr) return {};
  try {
    const Ref<TScCRL> crl = RefAs<TScCRL>(storage->CRLList()->FindByNameRef(name));
    if (!crl) return {};
    std::lock_guard guard(crl->GetLock());
    if (!crl->GetReady()) return {};
    return {crl->GetRawData(), NextUpdateOf(*crl)};
  } catch (const Exception&) {
    return {};
  }
}

double NowUTC() { return TScASN1Reader::UnixSecondsToDayCount(platform::CurrentUnixSeconds()); }

// Forgets the list kept under name. Under the copies' lock.
void Forget(TCopies& copies, const std::string& name) {
  auto it = copies.byName.find(name);
  if (it == copies.byName.end()) return;
  copies.keptBytes -= it->second.crl->GetRawData().size();
  copies.byName.erase(it);
}

// Keeps crl under name in place of what was kept there, then forgets the least recently used
// lists until the kept ones fit within kMaxKeptCRLBytes (crl too when it alone does not). Under
// the copies' lock.
void Keep(TCopies& copies, const std::string& name, const TScCRLRef& crl, bool verified) {
  Forget(copies, name);
  copies.byName[name] = {crl, verified, ++copies.clock};
  copies.keptBytes += crl->GetRawData().size();
  while (copies.keptBytes > kMaxKeptCRLBytes) {
    auto oldest = std::min_element(copies.byName.begin(), copies.byName.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    Forget(copies, oldest->first);
  }
}

// A shared copy of a stored list: the one handed out before when its bytes are the same (so that
// what a list decodes on first use is decoded once), else a new one. Under the copies' lock.
TScCRLRef CopyOf(TCopies& copies, const TStoredList& stored, const std::string& name) {
  auto it = copies.byName.find(name);
  if (it != copies.byName.end() && it->second.crl->GetRawData() == stored.rawData) {
    it->second.used = ++copies.clock;
    return it->second.crl;
  }
  auto copy = std::make_shared<TScCRL>(nullptr);
  copy->SetRawData(stored.rawData);
  copy->SetItemName(name);
  Keep(copies, name, copy, false);
  return copy;
}

// The list kept under name when it verified and its NextUpdate has not passed; a kept list past
// it is forgotten. Under the copies' lock.
TScCRLRef KeptFresh(TCopies& copies, const std::string& name) {
  auto it = copies.byName.find(name);
  if (it == copies.byName.end() || !it->second.verified) return nullptr;
  if (NextUpdateOf(*it->second.crl) < NowUTC()) {
    Forget(copies, name);
    return nullptr;
  }
  it->second.used = ++copies.clock;
  return it->second.crl;
}

// Puts a copy of crl into storage under name in place of the list stored there, under the list's
// lock; a storage that cannot take it keeps what it had. Without the copies' lock: a file storage
// may wait seconds for its folder's lock file, and the other lookups go on meanwhile.
void Store(TScStorage* storage, const std::string& name, const TScCRL& crl) {
  if (storage == nullptr) return;
  try {
    const Ref<TScCRLList> list = storage->CRLList();
    std::lock_guard guard(list->GetLock());
    if (TScStorageItem* old = list->FindCRL(name))
      if (list->Remove(old)) old->Release();  // a lookup that holds the replaced list still reads it whole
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
    const Ref<TScCRLList> list = storage->CRLList();
    std::lock_guard guard(list->GetLock());
    auto* stored = dynamic_cast<TScCRL*>(list->FindCRL(name));
    if (stored == nullptr) return;
    {
      std::lock_guard itemGuard(stored->GetLock());  // it may be imported again in place meanwhile
      if (stored->GetRawData() != bad.GetRawData()) return;
    }
    if (list->Remove(stored)) stored->Release();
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

// The list at url, downloaded within timeoutMs, or what a download of it under way gets (null:
// nothing). The download and its check run without the lock; only a list issuer signed is put
// into the storages and handed out later without them; another one is handed to the check, which
// reports it, and forgotten.
TScCRLRef Fetch(TCopies& copies, const std::string& url, const std::string& name, TScStorage* storage,
                TScStorage* global, TScCertificate* issuer, const TProxyOptions* proxyOptions, int32_t timeoutMs) {
  std::shared_ptr<TFlight> flight;
  bool first = false;
  {
    std::unique_lock guard(copies.lock);
    std::shared_ptr<TFlight>& slot = copies.flights[url];
    first = slot == nullptr;
    if (first) slot = std::make_shared<TFlight>();
    flight = slot;
    if (!first) {
      copies.landed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return flight->ended; });
      return flight->crl;
    }
  }
  // Whatever happens, the download ends for those waiting on it.
  struct TLanding {
    TCopies& copies;
    const std::string& url;
    TFlight& flight;
    TScCRLRef crl;
    ~TLanding() {
      {
        std::lock_guard guard(copies.lock);
        flight.crl = crl;
        flight.ended = true;
        copies.flights.erase(url);
      }
      copies.landed.notify_all();
    }
  } landing{copies, url, *flight, nullptr};
  try {
    TScCRLRef fresh(TScCRL::DownloadFromURL(url, proxyOptions, timeoutMs).release());
    if (issuer != nullptr && SignedBy(*fresh, *issuer)) {
      Store(storage, name, *fresh);
      Store(global, name, *fresh);
      std::lock_guard guard(copies.lock);
      Keep(copies, name, fresh, true);
    }
    landing.crl = fresh;
  } catch (const Exception&) {
  }
  return landing.crl;
}

// Whether the address is an http: or https: URL, the scheme in any case.
bool IsHttpAddress(std::string_view url) {
  const size_t colon = url.find(':');
  return colon != std::string_view::npos &&
         (SameTextIgnoreCase(url.substr(0, colon), "http") || SameTextIgnoreCase(url.substr(0, colon), "https"));
}

// The list of one address: a stored or kept copy (unless update asks for a newer one), else a
// download when allowed and none was made for the address in the current scope (the caller's);
// null when neither gives one.
void ObtainFromAddress(const std::string& url, TScStorage* storage, bool allowDownload,
                       const TProxyOptions* proxyOptions, bool update, TScCRLRef& crl) {
  const std::string name = TScCRLList::GetNameForURL(url);
  TScStorage* global = GetGlobalCRLStorage();
  TCopies& copies = Copies();
  TScCRLLookupScope* scope = TScCRLLookupScope::Current();
  TScCertificate* issuer = scope->GetIssuer();
  if (!update) {
    {
      std::lock_guard guard(copies.lock);
      const TStoredList globalCRL = Stored(global, name);
      const TStoredList localCRL = Stored(storage, name);
      // The later NextUpdate wins, the caller's storage on a tie.
      const TStoredList* stored = localCRL ? &localCRL : nullptr;
      if (globalCRL && (!localCRL || globalCRL.nextUpdate > localCRL.nextUpdate)) stored = &globalCRL;
      try {
        crl = stored != nullptr ? CopyOf(copies, *stored, name) : KeptFresh(copies, name);
      } catch (const Exception&) {
        crl = nullptr;
      }
    }
    // A stored list the issuer did not sign (forged, or another authority's) is dropped, and the
    // list fetched once more.
    if (crl && issuer != nullptr) {
      const bool signedByIssuer = SignedBy(*crl, *issuer);
      std::lock_guard guard(copies.lock);
      auto it = copies.byName.find(name);
      const bool kept = it != copies.byName.end() && it->second.crl == crl;
      if (signedByIssuer) {
        if (kept) it->second.verified = true;
      } else {
        Drop(storage, name, *crl);
        Drop(global, name, *crl);
        if (kept) Forget(copies, name);
        crl = nullptr;
      }
    }
    if (crl) return;
  }
  if (allowDownload && !scope->Fetched(url, crl)) {
    if (const int32_t timeoutMs = scope->TakeDownload(); timeoutMs > 0) {
      crl = Fetch(copies, url, name, storage, global, issuer, proxyOptions, timeoutMs);
      scope->RememberFetch(url, crl);
    }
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

IScCRLDownloader* SetCRLDownloader(IScCRLDownloader* value) {
  IScCRLDownloader* previous = downloader.exchange(value);
  if (previous != value) {
    // What the previous downloader fetched is not handed out for this one.
    TCopies& copies = Copies();
    std::lock_guard guard(copies.lock);
    copies.byName.clear();
    copies.keptBytes = 0;
  }
  return previous;
}
IScCRLDownloader* GetCRLDownloader() { return downloader.load(); }
TScStorage* SetGlobalCRLStorage(TScStorage* storage) { return globalStorage.exchange(storage); }
TScStorage* GetGlobalCRLStorage() { return globalStorage.load(); }

void TScCRLList::ObtainCRL(IClassTyped* sender, TScStorage* storage, bool allowDownload,
                           const TProxyOptions* proxyOptions, const TScObtainCRLEvent& onObtainCRL,
                           const TScGeneralNames& distributionPointName, bool update, TScCRLRef& crl) {
  crl = nullptr;
  // A lookup outside a chain check is one scope of its own, over all its addresses.
  TScCRLLookupScope ownScope(0);
  // The point's http and https addresses (schemes compare ignoring case), the first few of them,
  // each tried in turn until one gives a list.
  int32_t tried = 0;
  for (int32_t i = 0; i < distributionPointName.GetCount() && tried < kMaxCRLAddressesPerPoint; ++i) {
    const std::string& url = distributionPointName.GetItem(i)->Value;
    if (!IsHttpAddress(url)) continue;
    ++tried;
    ObtainFromAddress(url, storage, allowDownload, proxyOptions, update, crl);
    if (crl) return;
  }
  if (onObtainCRL) onObtainCRL(sender, distributionPointName, update, crl);
}

}  // namespace zbx::secure
