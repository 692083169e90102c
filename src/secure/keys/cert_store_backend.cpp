// Memory, folder and file stores.
#include "secure/keys/cert_store_backend.h"

#include <algorithm>

#include "platform/cert_store_errors.h"
#include "platform/exception.h"
#include "platform/file_system.h"

namespace zbx::secure {
namespace {

bool SameDer(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Certificates kept as a list; the file store writes the list to its file.
class TListCertStore : public TCertStoreBackend {
public:
  std::vector<TStoredCertificate> List() override {
    std::vector<TStoredCertificate> result;
    for (size_t i = 0; i < items_.size(); ++i) result.push_back({items_[i].der, items_[i].friendlyName, i, 0, {}});
    return result;
  }
  void Add(std::span<const uint8_t> der, const std::string& friendlyName, const std::string&) override {
    for (const TCertStoreFileItem& item : items_)
      if (SameDer(item.der, der)) platform::RaiseCertStoreError(platform::kCryptExists);
    Change([&] { items_.push_back({friendlyName, {der.begin(), der.end()}}); });
  }
  void SetFriendlyName(const TStoredCertificate& certificate, const std::string& name) override {
    TCertStoreFileItem& item = Find(certificate);
    Change([&] { item.friendlyName = name; });
  }
  void Remove(const TStoredCertificate& certificate) override {
    const ptrdiff_t index = &Find(certificate) - items_.data();
    Change([&] { items_.erase(items_.begin() + index); });
  }
  void Delete() override { items_.clear(); }

protected:
  // Applies a change to the list and hands it to Written; a failure there puts the list back.
  template <class F>
  void Change(F change) {
    std::vector<TCertStoreFileItem> before = items_;
    change();
    try {
      Written();
    } catch (...) {
      items_ = std::move(before);
      throw;
    }
  }
  // Where a store keeps its changes: the memory store's list is all there is.
  virtual void Written() {}

  TCertStoreFileItem& Find(const TStoredCertificate& certificate) {
    for (TCertStoreFileItem& item : items_)
      if (SameDer(item.der, certificate.der)) return item;
    platform::RaiseCertStoreError(platform::kCryptNotFound);
  }

  std::vector<TCertStoreFileItem> items_;
};

class TFileCertStore : public TListCertStore {
public:
  TFileCertStore(const std::string& path, bool readOnly) : path_(path) {
    using namespace platform;
    if (readOnly) {
      file_ = std::make_unique<FileStream>(path, FileAccess::Read, FileShare::DenyWrite, FileCreation::OpenExisting);
    } else {
      try {
        file_ = std::make_unique<FileStream>(path, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::OpenExisting);
      } catch (const EOSError& e) {
        if (e.ErrorCode() != kErrorFileNotFound) throw;
        file_ = std::make_unique<FileStream>(path, FileAccess::ReadWrite, FileShare::Exclusive, FileCreation::CreateNew);
      }
    }
    std::vector<uint8_t> content(static_cast<size_t>(file_->GetSize()));
    file_->SetPosition(0);
    content.resize(static_cast<size_t>(file_->Read(content.data(), static_cast<int64_t>(content.size()))));
    items_ = ReadCertStoreFile(content);
  }
  // The whole list over the file, cut to its length and flushed. A write that fails leaves the file
  // as it was (the stream puts back what it replaced).
  void Flush() override {
    if (!file_ || file_->GetAccess() != platform::FileAccess::ReadWrite) return;
    const std::vector<uint8_t> content = WriteCertStoreFile(items_);
    file_->SetPosition(0);
    file_->Write(content.data(), static_cast<int64_t>(content.size()));
    file_->SetSize(static_cast<int64_t>(content.size()));
    file_->Flush();
  }
  void Delete() override {
    file_.reset();
    const int code = platform::DeleteFile(path_);
    if (code != 0 && code != kErrorFileNotFound) platform::RaiseCertStoreError(code);
  }

protected:
  // Each change is written at once, so that its caller learns of a failure (a full disk) rather than
  // the store's close, which has no one to tell.
  void Written() override { Flush(); }

private:
  std::string path_;
  std::unique_ptr<platform::FileStream> file_;
};

class TFolderCertStore : public TCertStoreBackend {
public:
  explicit TFolderCertStore(platform::CertStoreFolder folder) : folder_(std::move(folder)) {}

  std::vector<TStoredCertificate> List() override {
    entries_ = folder_.ReadEntries();
    std::vector<TStoredCertificate> result;
    for (size_t e = 0; e < entries_.size(); ++e) {
      std::vector<TCertStoreFileItem> items = ReadCertStoreFile(entries_[e].content);
      std::string keyPath;
      if (!entries_[e].fixed) {
        const std::string& path = entries_[e].path;
        keyPath = path.substr(0, path.rfind('.')) + ".key";
      }
      for (size_t i = 0; i < items.size(); ++i)
        result.push_back({std::move(items[i].der), std::move(items[i].friendlyName), e, i, keyPath});
    }
    return result;
  }

  void Add(std::span<const uint8_t> der, const std::string& friendlyName, const std::string& fileStem) override {
    const TCertStoreFileItem item{friendlyName, {der.begin(), der.end()}};
    folder_.Add(fileStem + ".crt", WriteCertStoreFile({&item, 1}), [&](const std::vector<platform::CertStoreEntry>& entries) {
      for (const platform::CertStoreEntry& entry : entries)
        for (const TCertStoreFileItem& present : ReadCertStoreFile(entry.content))
          if (SameDer(present.der, der)) return true;
      return false;
    });
  }

  void SetFriendlyName(const TStoredCertificate& certificate, const std::string& name) override {
    Change(certificate, [&](std::vector<TCertStoreFileItem>& items) { items[certificate.index].friendlyName = name; });
  }

  void Remove(const TStoredCertificate& certificate) override {
    const platform::CertStoreEntry& entry = Entry(certificate);
    if (entry.fixed) platform::RaiseCertStoreError(kErrorAccessDenied);
    if (ReadCertStoreFile(entry.content).size() <= 1) {
      folder_.Remove(entry);
      return;
    }
    Change(certificate, [&](std::vector<TCertStoreFileItem>& items) { items.erase(items.begin() + certificate.index); });
  }

  void Delete() override { folder_.Delete(); }

private:
  const platform::CertStoreEntry& Entry(const TStoredCertificate& certificate) {
    if (certificate.entry >= entries_.size()) platform::RaiseCertStoreError(platform::kCryptNotFound);
    return entries_[certificate.entry];
  }

  template <class F>
  void Change(const TStoredCertificate& certificate, F change) {
    const platform::CertStoreEntry& entry = Entry(certificate);
    std::vector<TCertStoreFileItem> items = ReadCertStoreFile(entry.content);
    if (certificate.index >= items.size() || !SameDer(items[certificate.index].der, certificate.der))
      platform::RaiseCertStoreError(platform::kCryptNotFound);
    change(items);
    folder_.Rewrite(entry, WriteCertStoreFile(items));
  }

  platform::CertStoreFolder folder_;
  std::vector<platform::CertStoreEntry> entries_;  // as the last List read them
};

}  // namespace

std::unique_ptr<TCertStoreBackend> NewMemoryCertStore() { return std::make_unique<TListCertStore>(); }

std::unique_ptr<TCertStoreBackend> NewFolderCertStore(platform::CertStoreFolder folder) {
  return std::make_unique<TFolderCertStore>(std::move(folder));
}

std::unique_ptr<TCertStoreBackend> NewFileCertStore(const std::string& path, bool readOnly) {
  return std::make_unique<TFileCertStore>(path, readOnly);
}

}  // namespace zbx::secure
