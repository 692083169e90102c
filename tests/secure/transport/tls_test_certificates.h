#pragma once
// The TLS tests' certificates: peers/make_tls_certs.py fills one folder per test binary (made on
// first use, removed at exit); certificates load from it with or without their private keys, and
// a scope points the system stores "Root" and "CA" at the folder's stores instead of the machine's.
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secure/keys/certificate.h"
#include "secure/keys/certificate_test_support.h"
#include "secure/keys/key.h"
#include "secure/keys/system_store_storages.h"
#include "secure/transport/connection_pool.h"
#include "temp_folder.h"
#include "test_paths.h"

namespace zbx::secure::testing {

// The folder with <name>.pem/.der/.key, <name>_chain.pem, stores/ and bundle.pem; empty when the
// script failed (its output is printed once).
inline const std::string& TlsCertificateFolder() {
  static TempFolder* folder = new TempFolder();  // outlives the tests; removed by the exit handler
  static std::string path;
  static std::once_flag once;
  std::call_once(once, [] {
    int status = 0;
    const std::string out = keys_test::RunCommand(zbx::testing::PythonInterpreter() + " " + ZBX_TEST_DIR +
                                                      "/peers/make_tls_certs.py " + keys_test::Quote(folder->Path()) +
                                                      " 2>&1",
                                                  &status);
    if (status == 0)
      path = folder->Path();
    else
      ADD_FAILURE() << "make_tls_certs.py failed:\n" << out;
    std::atexit([] { delete folder; });
  });
  return path;
}

inline std::string TlsCertificatePath(const std::string& file) { return TlsCertificateFolder() + "/" + file; }

// The certificate <name>; with its private key when withKey is set.
inline std::unique_ptr<TScCertificate> LoadTlsCertificate(const std::string& name, bool withKey = false) {
  auto certificate = keys_test::CertificateFromFile(TlsCertificatePath(name + ".der"));
  if (withKey) {
    std::ifstream key(TlsCertificatePath(name + ".key"));
    certificate->GetKey()->ImportFrom(key, "");
  }
  return certificate;
}

// Certificates by name, loaded once per set and owned by it.
class TlsCertificates {
public:
  TScCertificate* operator[](const std::string& name) { return Get(name, false); }
  TScCertificate* WithKey(const std::string& name) { return Get(name, true); }
  // Names to certificates, in the order given.
  std::vector<TScCertificate*> List(std::initializer_list<const char*> names) {
    std::vector<TScCertificate*> out;
    for (const char* name : names) out.push_back((*this)[name]);
    return out;
  }

private:
  TScCertificate* Get(const std::string& name, bool withKey) {
    auto& slot = loaded_[name + (withKey ? "+key" : "")];
    if (!slot) slot = LoadTlsCertificate(name, withKey);
    return slot.get();
  }
  std::map<std::string, std::unique_ptr<TScCertificate>> loaded_;
};

// While it lives the system storages read the test folder's stores (the test roots, and the one
// intermediate of the "CA" store) and no machine certificate; the "Root" store's bundle is the
// folder's empty one, or the file given; the stores' folder may be another one (a copy of it).
class TlsTestStores {
public:
  // The pools close their idle connections first, each time: a background reader of a pooled
  // connection may be checking a chain against the stores being replaced.
  explicit TlsTestStores(const std::string& bundle = TlsCertificatePath("bundle.pem"),
                         const std::string& stores = TlsCertificatePath("stores")) {
    TScConnectionPoolManager::ClearPools();
    Save("ZIBEX_CERTSTORE_ROOT", savedRoot_);
    Save("ZIBEX_CA_BUNDLE", savedBundle_);
    setenv("ZIBEX_CERTSTORE_ROOT", stores.c_str(), 1);
    setenv("ZIBEX_CA_BUNDLE", bundle.c_str(), 1);
    FreeSystemStoreStorages();
    CreateSystemStoreStorages();
  }
  ~TlsTestStores() {
    TScConnectionPoolManager::ClearPools();
    FreeSystemStoreStorages();
    Restore("ZIBEX_CERTSTORE_ROOT", savedRoot_);
    Restore("ZIBEX_CA_BUNDLE", savedBundle_);
    CreateSystemStoreStorages();
  }
  TlsTestStores(const TlsTestStores&) = delete;
  TlsTestStores& operator=(const TlsTestStores&) = delete;

private:
  static void Save(const char* name, std::string& saved) {
    const char* value = getenv(name);
    saved = value ? value : std::string(1, '\0');
  }
  static void Restore(const char* name, const std::string& saved) {
    if (saved == std::string(1, '\0'))
      unsetenv(name);
    else
      setenv(name, saved.c_str(), 1);
  }
  std::string savedRoot_, savedBundle_;
};

}  // namespace zbx::secure::testing
