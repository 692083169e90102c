// https_get <url> <root.pem>: fetches an https address with the zibex HTTP client and prints the
// status line and the body. The server's certificate must chain to the root certificate in
// <root.pem> and carry the address's host name; otherwise the request fails and the program exits
// with status 1.
#include <fstream>
#include <iostream>
#include <memory>

#include "secure/keys/certificate.h"
#include "secure/keys/memory_storage.h"
#include "secure/transport/http_request.h"
#include "secure/transport/http_response.h"
#include "startup/library_startup.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: https_get <url> <root.pem>\n";
    return 2;
  }
  zbx::StartLibrary();
  int status = 0;
  try {
    using namespace zbx::secure;
    // The trusted root lives in a storage that the request's TLS options name.
    TScMemoryStorage storage;
    std::ifstream pem(argv[2], std::ios::binary);
    if (!pem) throw std::runtime_error(std::string("cannot read ") + argv[2]);
    auto root = std::make_unique<TScCertificate>(nullptr);
    root->ImportFromStream(pem);
    root->SetItemName("root");
    storage.GetCertificates()->Add(root.release());

    TScHttpWebRequest request(argv[1]);
    request.SSLOptions.SetStorage(&storage);
    request.SSLOptions.CACertificateName = "root";
    request.SSLOptions.DisableCRLValidation = true;  // a local server publishes no revocation lists
    request.ReadWriteTimeout = 10;
    auto response = request.GetResponse();
    std::cout << response->StatusNumber() << ' ' << response->StatusDescription() << '\n'
              << response->ReadAsString();
  } catch (const std::exception& e) {
    std::cerr << "https_get: " << e.what() << '\n';
    status = 1;
  }
  zbx::StopLibrary();
  return status;
}
