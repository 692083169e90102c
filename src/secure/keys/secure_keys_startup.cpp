// The keys module's start-up step list.
#include "secure/keys/secure_keys_startup.h"

#include "secure/keys/asn1_compiler.h"
#include "secure/keys/certificate.h"
#include "secure/keys/crl.h"
#include "secure/keys/ec_der_signature_encoding.h"
#include "secure/keys/key.h"
#include "secure/keys/keys_module_state.h"
#include "secure/keys/oid_names.h"
#include "secure/keys/user.h"

namespace zbx::secure {
namespace {

// The entries are listed in start-up order, and each pairs an init with the fini that undoes it.
// There are eight entries, starting with the ASN.1 description cache and ending with the module
// state.
constexpr StartupStep kSteps[] = {
    {InitASN1DescriptionCache, FiniASN1DescriptionCache},
    {InitOIDFriendlyNames, FiniOIDFriendlyNames},
    {InitECDerSignatureEncoding, FiniECDerSignatureEncoding},
    {InitKeyClass, FiniKeyClass},
    {InitCertificateClass, FiniCertificateClass},
    {InitCRLClass, FiniCRLClass},
    {InitUserClass, FiniUserClass},
    {InitKeysModuleState, FiniKeysModuleState},
};

}  // namespace

// The span views the static array, so it stays valid for the program's whole run and its size is
// the array's eight entries.
std::span<const StartupStep> SecureKeysStartupSteps() { return kSteps; }

}  // namespace zbx::secure
