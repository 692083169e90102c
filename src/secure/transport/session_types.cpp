// The TLS engine's shared small types: versions, compression, cipher-suite items, tickets,
// session information and the RFC 7919 primes.
#include "secure/transport/session_types.h"

#include <array>
#include <string_view>

#include "secure/base/sc_error.h"
#include "secure/keys/certificate.h"

namespace zbx::secure {
namespace {

// ffdhe2048 (RFC 7919).
constexpr std::string_view kFfdhe2048 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B423861285C97FFFFFFFFFFFFFFFF";

// ffdhe3072 (RFC 7919).
constexpr std::string_view kFfdhe3072 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B66C62E37FFFFFFFFFFFFFFFF";

// ffdhe4096 (RFC 7919).
constexpr std::string_view kFfdhe4096 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E655F6AFFFFFFFFFFFFFFFF";

// ffdhe6144 (RFC 7919).
constexpr std::string_view kFfdhe6144 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CD0E40E65FFFFFFFFFFFFFFFF";

// ffdhe8192 (RFC 7919).
constexpr std::string_view kFfdhe8192 =
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695"
    "A9E13641146433FBCC939DCE249B3EF97D2FE363630C75D8F681B202AEC4617A"
    "D3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797A"
    "BC0AB182B324FB61D108A94BB2C8E3FBB96ADAB760D7F4681D4F42A3DE394DF4"
    "AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005"
    "C58EF1837D1683B2C6F34A26C1B2EFFA886B4238611FCFDCDE355B3B6519035B"
    "BC34F4DEF99C023861B46FC9D6E6C9077AD91D2691F7F7EE598CB0FAC186D91C"
    "AEFE130985139270B4130C93BC437944F4FD4452E2D74DD364F2E21E71F54BFF"
    "5CAE82AB9C9DF69EE86D2BC522363A0DABC521979B0DEADA1DBF9A42D5C4484E"
    "0ABCD06BFA53DDEF3C1B20EE3FD59D7C25E41D2B669E1EF16E6F52C3164DF4FB"
    "7930E9E4E58857B6AC7D5F42D69F6D187763CF1D5503400487F55BA57E31CC7A"
    "7135C886EFB4318AED6A1E012D9E6832A907600A918130C46DC778F971AD0038"
    "092999A333CB8B7A1A1DB93D7140003C2A4ECEA9F98D0ACC0A8291CDCEC97DCF"
    "8EC9B55A7F88A46B4DB5A851F44182E1C68A007E5E0DD9020BFD64B645036C7A"
    "4E677D2C38532A3A23BA4442CAF53EA63BB454329B7624C8917BDD64B1C0FD4C"
    "B38E8C334C701C3ACDAD0657FCCFEC719B1F5C3E4E46041F388147FB4CFDB477"
    "A52471F7A9A96910B855322EDB6340D8A00EF092350511E30ABEC1FFF9E3A26E"
    "7FB29F8C183023C3587E38DA0077D9B4763E4E4B94B2BBC194C6651E77CAF992"
    "EEAAC0232A281BF6B3A739C1226116820AE8DB5847A67CBEF9C9091B462D538C"
    "D72B03746AE77F5E62292C311562A846505DC82DB854338AE49F5235C95B9117"
    "8CCF2DD5CACEF403EC9D1810C6272B045B3B71F9DC6B80D63FDD4A8E9ADB1E69"
    "62A69526D43161C1A41D570D7938DAD4A40E329CCFF46AAA36AD004CF600C838"
    "1E425A31D951AE64FDB23FCEC9509D43687FEB69EDD1CC5E0B8CC3BDF64B10EF"
    "86B63142A3AB8829555B2F747C932665CB2C0F1CC01BD70229388839D2AF05E4"
    "54504AC78B7582822846C0BA35C35F5C59160CC046FD8251541FC68C9C86B022"
    "BB7099876A460E7451A8A93109703FEE1C217E6C3826E52C51AA691E0E423CFC"
    "99E9E31650C1217B624816CDAD9A95F9D5B8019488D9C0A0A1FE3075A577E231"
    "83F81D4A3F2FA4571EFC8CE0BA8A4FE8B6855DFE72B0A66EDED2FBABFBE58A30"
    "FAFABE1C5D71A87E2F741EF8C1FE86FEA6BBFDE530677F0D97D11D49F7A8443D"
    "0822E506A9F4614E011E2A94838FF88CD68C8BB7C5C6424CFFFFFFFFFFFFFFFF";

// The array index is the group number GetFFDHEPrime takes: 0 for 2048 bits up to 4 for 8192.
constexpr std::array<std::string_view, kFFDHEGroupCount> kFfdheTexts = {kFfdhe2048, kFfdhe3072, kFfdhe4096,
                                                                        kFfdhe6144, kFfdhe8192};
// Null until InitFFDHEGroups and again after FiniFFDHEGroups; GetFFDHEPrime throws while null.
std::array<TBigIntegerPtr, kFFDHEGroupCount> ffdhePrimes;
TBigIntegerPtr ffdheGenerator;

// Strips bytes up to and including the space (control characters and spaces) from both ends; inner
// ones stay.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

// --- versions, compression ---

bool TScSSLVersionHelper::FindHighestVersion(TScSSLProtocols protocols, TScSSLProtocol limit,
                                             TScSSLProtocol& version) {
  // A limit outside spTls1..spTls13 makes spSsl3 the only version considered. Example: protocols
  // {spTls1, spTls12} with limit spTls11 checks spTls11, finds it unset, and returns spTls1.
  int top = limit >= spTls1 && limit <= spTls13 ? limit : spSsl3;
  for (int p = top; p >= spSsl3; --p) {
    if (protocols & ProtocolBit(static_cast<TScSSLProtocol>(p))) {
      version = static_cast<TScSSLProtocol>(p);
      return true;
    }
  }
  return false;
}

TScSSLProtocol TScSSLVersionHelper::GetHighestVersion(TScSSLProtocols protocols, TScSSLProtocol limit) {
  TScSSLProtocol version;
  // Throws seNotAgreeOnProtocol when no enabled version lies at or below the limit.
  if (!FindHighestVersion(protocols, limit, version)) throw EScError(seNotAgreeOnProtocol);
  return version;
}

TScSSLProtocol TScSSLVersionHelper::WireToProtocol(uint8_t major, uint8_t minor) {
  // Examples: 3.1 gives 31 (spTls1), 3.3 gives 33 and 3.4 gives 34 (both spTls12); anything below
  // 31 is spSsl3, and spTls13 is never returned.
  int v = major * 10 + minor;
  if (v >= 33) return spTls12;
  if (v == 32) return spTls11;
  if (v == 31) return spTls1;
  return spSsl3;
}

std::array<uint8_t, 2> TScSSLVersionHelper::ProtocolToWire(TScSSLProtocol protocol) {
  switch (protocol) {
    case spSsl3: return {3, 0};
    case spTls1: return {3, 1};
    case spTls11: return {3, 2};
    // spTls12 and spTls13 both map to 3.3, the version TLS 1.3 puts in its legacy version fields.
    default: return {3, 3};
  }
}

TScSSLProtocol TScSSLVersionHelper::LowestProtocol(TScSSLProtocols protocols) {
  // An empty set also gives spSsl3, the same as a set holding only SSL 3.
  for (int p = spSsl3; p <= spTls13; ++p)
    if (protocols & ProtocolBit(static_cast<TScSSLProtocol>(p))) return static_cast<TScSSLProtocol>(p);
  return spSsl3;
}

TScSSLProtocol TScSSLVersionHelper::HighestProtocol(TScSSLProtocols protocols) {
  for (int p = spTls13; p >= spSsl3; --p)
    if (protocols & ProtocolBit(static_cast<TScSSLProtocol>(p))) return static_cast<TScSSLProtocol>(p);
  return spSsl3;
}

TScCompression TScCompressionHelper::WireToCompression(uint8_t method) {
  if (method == 0) return csNone;
  if (method == 1) return csRequired;
  // Any method other than 0 or 1 raises seInvalidCompressionAlgorithm.
  throw EScError(seInvalidCompressionAlgorithm);
}

TBytes TScCompressionHelper::CompressionToWireList(TScCompression compression) {
  // Without compression only the null method is offered; otherwise both, null first.
  return compression == csNone ? TBytes{0} : TBytes{0, 1};
}

// --- cipher suites ---

std::string TScSSLCipherSuiteItem::GetAsString() const {
  return cipherAlgorithm_ == caNone ? std::string("NONE") : TCipherSuites::CipherAlgorithmToName(cipherAlgorithm_);
}

void TScSSLCipherSuiteItem::SetAsString(std::string_view value) {
  // Whitespace is trimmed before the name lookup.
  SetCipherAlgorithm(TCipherSuites::NameToCipherAlgorithm(Trim(value)));
}

void TScSSLCipherSuiteItem::SetCipherAlgorithm(TScSSLCipherAlgorithm value) {
  // Changed() is only called when the algorithm actually differs.
  if (value == cipherAlgorithm_) return;
  cipherAlgorithm_ = value;
  Changed();
}

TScSSLCipherSuiteItem* TScSSLCipherSuites::AddSuite(TScSSLCipherAlgorithm algorithm) {
  auto* item = static_cast<TScSSLCipherSuiteItem*>(Add());
  item->SetCipherAlgorithm(algorithm);
  return item;
}

std::vector<TScSSLCipherAlgorithm> TScSSLCipherSuites::GetCipherAlgorithms() const {
  std::vector<TScSSLCipherAlgorithm> result;
  for (int32_t i = 0; i < GetCount(); ++i)
    result.push_back(static_cast<TScSSLCipherSuiteItem*>(GetItem(i))->GetCipherAlgorithm());
  return result;
}

void TScSSLCipherSuites::Assign(const TScSSLCipherSuites& source) {
  // Without this check Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (TScSSLCipherAlgorithm a : source.GetCipherAlgorithms()) AddSuite(a);
}

// --- tickets and sessions ---

void TScNewSessionTicket::AssignTo(TScNewSessionTicket& dest) const {
  // Copies the six base fields only; a derived ticket type's own fields are not copied here.
  dest.CreationTime = CreationTime;
  dest.Lifetime = Lifetime;
  dest.AgeAdd = AgeAdd;
  dest.Nonce = Nonce;
  dest.Ticket = Ticket;
  dest.Binder = Binder;
}

void TScNewSessionTicketList::Assign(const TScNewSessionTicketList& source) {
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TScNewSessionTicket* from = source.Items(i);
    // CreateSame makes the copy of the item, then AssignTo fills it.
    std::unique_ptr<TScNewSessionTicket> copy = from->CreateSame();
    from->AssignTo(*copy);
    Add(std::move(copy));
  }
}

void TScSSLSessionInfo::AssignTo(TScSSLSessionInfo& dest) const {
  if (&dest == this) return;
  dest.resumable_ = resumable_;
  dest.CipherAlgorithm = CipherAlgorithm;
  dest.Compression = Compression;
  dest.ProtocolVersion = ProtocolVersion;
  // Three cases: no certificate gives dest none; a certificate this object owns is shared with
  // dest; one it only points to is decoded again from its raw DER, leaving dest with none if
  // decoding fails.
  if (PeerCertificate == nullptr) {
    dest.ownedPeer_.reset();
  } else if (ownedPeer_.get() == PeerCertificate) {
    dest.ownedPeer_ = ownedPeer_;
  } else {
    dest.ownedPeer_ = DecodeCertificate(PeerCertificate->GetRawData());
  }
  dest.PeerCertificate = dest.ownedPeer_.get();
  dest.DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  dest.SessionID = SessionID;
  // SetMasterSecret wipes dest's old secret before copying this one.
  dest.SetMasterSecret(masterSecret_);
  dest.ExtendedMasterSecret = ExtendedMasterSecret;
  dest.TicketNonce = TicketNonce;
  dest.Tickets.Assign(Tickets);
  dest.TicketCounter = TicketCounter;
  dest.PeerChain = PeerChain;
  dest.SetupTag = SetupTag;
  dest.ServerName = ServerName;
}

namespace {

// Whether the bytes are one DER element (a SEQUENCE) and nothing after it.
bool IsOneSequence(const TBytes& der) {
  // Example of the long form: 30 82 01 0A declares 266 content bytes after a 4-byte header, so
  // only a 270-byte array passes.
  if (der.size() < 2 || der[0] != 0x30) return false;
  size_t length = der[1];
  size_t header = 2;
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | der[2 + i];
    header += octets;
  }
  // Trailing bytes or a truncated element both fail the exact match.
  return length == der.size() - header;
}

}  // namespace

// Null for bytes that are not exactly one SEQUENCE, or when SetRawData throws an Exception.
std::unique_ptr<TScCertificate> DecodeCertificate(const TBytes& der) {
  if (!IsOneSequence(der)) return nullptr;
  auto certificate = std::make_unique<TScCertificate>(nullptr);
  try {
    certificate->SetRawData(nullptr, nullptr, der);
  } catch (const Exception&) {
    return nullptr;
  }
  return certificate;
}

void TScSSLSessionInfo::SetResumable(bool value) {
  resumable_ = value;
  // Turning resumption off wipes the master secret and drops the tickets; turning it on keeps
  // them.
  if (!value) Clear();
}

void TScSSLSessionInfo::Clear() {
  // Writes through a volatile pointer so the zeroing is not dropped as dead stores before clear.
  volatile uint8_t* p = masterSecret_.data();
  for (size_t i = 0; i < masterSecret_.size(); ++i) p[i] = 0;
  masterSecret_.clear();
  ExtendedMasterSecret = false;
  Tickets.Clear();
}

void TScSSLSessionInfo::SetMasterSecret(const TBytes& secret) {
  // Assigning the secret to itself returns early, since wiping first would zero the source.
  if (&secret == &masterSecret_) return;
  volatile uint8_t* p = masterSecret_.data();
  for (size_t i = 0; i < masterSecret_.size(); ++i) p[i] = 0;
  masterSecret_ = secret;
}

// --- finite-field groups ---

const TBigInteger& GetFFDHEPrime(int32_t group) {
  // Throws for an index outside 0..4 or before InitFFDHEGroups has run.
  if (group < 0 || group >= kFFDHEGroupCount || !ffdhePrimes[static_cast<size_t>(group)])
    throw Exception("Internal error in FFDHE_PRIME.\r\nInvalid FFGType: " + std::to_string(group));
  return *ffdhePrimes[static_cast<size_t>(group)];
}

const TBigInteger& FFDHEGenerator() {
  if (!ffdheGenerator) throw Exception("Internal error in FFDHE_PRIME.\r\nInvalid FFGType: generator");
  return *ffdheGenerator;
}

void InitFFDHEGroups() {
  // Each text is parsed as base 16.
  for (size_t i = 0; i < kFfdheTexts.size(); ++i) ffdhePrimes[i] = TBigInteger::CreateFromString(kFfdheTexts[i], 16);
  ffdheGenerator = TBigInteger::CreateFromInt64(2);
}

void FiniFFDHEGroups() {
  // Resetting the pointers leaves the primes null, so GetFFDHEPrime throws until InitFFDHEGroups
  // runs again.
  for (TBigIntegerPtr& p : ffdhePrimes) p.reset();
  ffdheGenerator.reset();
}

}  // namespace zbx::secure
