// The revocation-list downloader and global storage hooks, and the lookup of a list for a
// distribution point.
#include "secure/keys/crl_sources.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/exception.h"
#include "secure/keys/crl.h"
#include "secure/keys/general_name.h"
#include "secure/keys/storage.h"

namespace zbx::secure {
namespace {

std::atomic<IScCRLDownloader*> downloader{nullptr};
std::atomic<TScStorage*> globalStorage{nullptr};

// The list named name in storage's revocation lists; null when there is none or it cannot be read.
TScCRL* Cached(TScStorage* storage, const std::string& name) {
  if (storage == nullptr) return nullptr;
  try {
    return dynamic_cast<TScCRL*>(storage->GetCRLs()->FindCRL(name));
  } catch (const Exception&) {
    return nullptr;
  }
}

// Puts crl (owned by the caller, or by a list it is moved out of) into storage in place of old.
void Replace(TScStorage* storage, TScCRL* old, TScCRL* crl) {
  TScCRLList* list = storage->GetCRLs();
  if (old != nullptr && old != crl) {
    list->Remove(old);
    delete old;
  }
  list->Add(crl, false);
}

}  // namespace

IScCRLDownloader* SetCRLDownloader(IScCRLDownloader* value) { return downloader.exchange(value); }
IScCRLDownloader* GetCRLDownloader() { return downloader.load(); }
TScStorage* SetGlobalCRLStorage(TScStorage* storage) { return globalStorage.exchange(storage); }
TScStorage* GetGlobalCRLStorage() { return globalStorage.load(); }

void TScCRLList::ObtainCRL(IClassTyped* sender, TScStorage* storage, bool allowDownload,
                           const TProxyOptions* proxyOptions, const TScObtainCRLEvent& onObtainCRL,
                           const TScGeneralNames& distributionPointName, bool update, TScCRL*& crl) {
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
    TScCRL* globalCRL = Cached(global, name);
    TScCRL* localCRL = Cached(storage, name);
    if (!update) {
      if (globalCRL == nullptr) {
        crl = localCRL;
      } else if (localCRL == nullptr) {
        crl = globalCRL;
      } else {
        try {
          crl = globalCRL->GetNextUpdateUTC() > localCRL->GetNextUpdateUTC() ? globalCRL : localCRL;
        } catch (const Exception&) {
          crl = localCRL;
        }
      }
      if (crl != nullptr) return;
    }
    if (allowDownload) {
      try {
        std::unique_ptr<TScCRL> downloaded = TScCRL::DownloadFromURL(url, proxyOptions);
        TScCRL* fresh = downloaded.get();
        if (storage != nullptr) {
          Replace(storage, localCRL, fresh);
          downloaded.release();
        }
        if (global != nullptr) {
          Replace(global, globalCRL, fresh);
          downloaded.release();
        }
        // Without a storage to keep it, the list is kept here until the next download of its URL.
        if (downloaded) {
          static std::mutex lock;
          static std::map<std::string, std::unique_ptr<TScCRL>> unstored;
          std::lock_guard guard(lock);
          unstored[name] = std::move(downloaded);
        }
        crl = fresh;
      } catch (const Exception&) {
        crl = nullptr;
      }
      if (crl != nullptr) return;
    }
  }
  if (onObtainCRL) onObtainCRL(sender, distributionPointName, update, crl);
}

}  // namespace zbx::secure
