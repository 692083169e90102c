// Memory, folder and file stores.
#include "secure/keys/cert_store_backend.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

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
  void Add(std::span<const uint8_t> der, const std::string& friendlyName, const std::string&,
           const TCertStoreCheck& check) override {
    for (const TCertStoreFileItem& item : items_)
      if (SameDer(item.der, der)) platform::RaiseCertStoreError(platform::kCryptExists);
    if (check) check(List());
    Change([&] { items_.push_back({friendlyName, {der.begin(), der.end()}}); });
  }
  void SetFriendlyName(const TStoredCertificate& certificate, const std::string& name,
                       const TCertStoreCheck& check) override {
    TCertStoreFileItem& item = Find(certificate);
    if (check) check(List());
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
      std::error_code error;
      const std::filesystem::path target = std::filesystem::canonical(path, error);
      if (!error) target_ = target.string();
      RemoveDeadWritersFiles();
    }
    std::vector<uint8_t> content(static_cast<size_t>(file_->GetSize()));
    file_->SetPosition(0);
    content.resize(static_cast<size_t>(file_->Read(content.data(), static_cast<int64_t>(content.size()))));
    items_ = ReadCertStoreFile(content);
  }
  // The whole list to a new file beside the store's, held as the store's is, flushed and renamed
  // over it; then the folder is flushed. A failure leaves the file as it was.
  void Flush() override {
    using namespace platform;
    if (!file_ || file_->GetAccess() != FileAccess::ReadWrite) return;
    const std::vector<uint8_t> content = WriteCertStoreFile(items_);
    struct stat st {};
    const int mode = ::stat(target_.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    const std::string temporary = UniqueSiblingName(target_, kTemporaryExt);
    std::unique_ptr<FileStream> next;
    try {
      next = std::make_unique<FileStream>(temporary, FileAccess::ReadWrite, FileShare::Exclusive,
                                          FileCreation::CreateNew, mode);
      next->Write(content.data(), static_cast<int64_t>(content.size()));
      next->Flush();
      // A rename reported failed is judged by the folder.
      if (const int code = ReplaceName(temporary, target_)) EOSError::Raise(code);
    } catch (...) {
      next.reset();
      ::unlink(temporary.c_str());
      throw;
    }
    next->Renamed(target_);
    file_ = std::move(next);
    FlushFolderOf(target_);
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
  static constexpr const char* kTemporaryExt = ".tmp";

  // Held exclusively, the file has no live writer: one holds it while its temporary file exists. A
  // folder that cannot be listed keeps them.
  void RemoveDeadWritersFiles() const {
    const size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::vector<std::string> files;
    try {
      files = platform::ListFilesEndingWith(folder, kTemporaryExt);
    } catch (const EOSError&) {
    }
    for (const std::string& file : files)
      if (platform::IsUniqueSiblingName(file, name, kTemporaryExt))
        platform::DeleteFile(platform::JoinPath(folder, file));
  }

  std::string path_;
  std::string target_ = path_;  // the file the path leads to
  std::unique_ptr<platform::FileStream> file_;
};

class TFolderCertStore : public TCertStoreBackend {
public:
  explicit TFolderCertStore(platform::CertStoreFolder folder) : folder_(std::move(folder)) {}

  std::vector<TStoredCertificate> List() override {
    entries_ = folder_.ReadEntries();
    return CertificatesOf(entries_);
  }

  void Add(std::span<const uint8_t> der, const std::string& friendlyName, const std::string& fileStem,
           const TCertStoreCheck& check) override {
    const TCertStoreFileItem item{friendlyName, {der.begin(), der.end()}};
    folder_.Add(fileStem + ".crt", WriteCertStoreFile({&item, 1}), [&](const std::vector<platform::CertStoreEntry>& entries) {
      const std::vector<TStoredCertificate> present = CertificatesOf(entries);
      for (const TStoredCertificate& stored : present)
        if (SameDer(stored.der, der)) return true;
      if (check) check(present);
      return false;
    });
  }

  void SetFriendlyName(const TStoredCertificate& certificate, const std::string& name,
                       const TCertStoreCheck& check) override {
    Change(certificate, [&](std::vector<TCertStoreFileItem>& items) { items[certificate.index].friendlyName = name; },
           check);
  }

  void Remove(const TStoredCertificate& certificate) override {
    const platform::CertStoreEntry& entry = Entry(certificate);
    if (entry.fixed) platform::RaiseCertStoreError(kErrorAccessDenied);
    if (ReadCertStoreFile(entry.content).size() <= 1) {
      folder_.Remove(entry);
      return;
    }
    Change(certificate, [&](std::vector<TCertStoreFileItem>& items) { items.erase(items.begin() + certificate.index); },
           nullptr);
  }

  void Delete() override { folder_.Delete(); }

private:
  const platform::CertStoreEntry& Entry(const TStoredCertificate& certificate) {
    if (certificate.entry >= entries_.size()) platform::RaiseCertStoreError(platform::kCryptNotFound);
    return entries_[certificate.entry];
  }

  // The certificates of entries in store order.
  static std::vector<TStoredCertificate> CertificatesOf(const std::vector<platform::CertStoreEntry>& entries) {
    std::vector<TStoredCertificate> result;
    for (size_t e = 0; e < entries.size(); ++e) {
      std::vector<TCertStoreFileItem> items = ReadCertStoreFile(entries[e].content);
      std::string keyPath;
      if (!entries[e].fixed) {
        const std::string& path = entries[e].path;
        keyPath = path.substr(0, path.rfind('.')) + ".key";
      }
      for (size_t i = 0; i < items.size(); ++i)
        result.push_back({std::move(items[i].der), std::move(items[i].friendlyName), e, i, keyPath});
    }
    return result;
  }

  // The change made to the certificate's file as it is under its folder's lock.
  template <class F>
  void Change(const TStoredCertificate& certificate, F change, const TCertStoreCheck& check) {
    folder_.Rewrite(Entry(certificate), [&](const platform::CertStoreEntry& current,
                                            const std::vector<platform::CertStoreEntry>& entries) {
      if (check) check(CertificatesOf(entries));
      std::vector<TCertStoreFileItem> items = ReadCertStoreFile(current.content);
      if (certificate.index >= items.size() || !SameDer(items[certificate.index].der, certificate.der))
        platform::RaiseCertStoreError(platform::kCryptNotFound);
      change(items);
      return WriteCertStoreFile(items);
    });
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
