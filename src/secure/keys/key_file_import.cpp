// TScKey::ImportFrom: one key read from a stream whose format is recognised by its content
// (PEM and SSH2 armour, PuTTY files, OpenSSH public-key lines, unarmoured DER).
#include <algorithm>
#include <mutex>
#include <sstream>

#include "secure/base/sc_error.h"
#include "secure/keys/file_storage.h"
#include "secure/keys/item_container.h"
#include "secure/keys/key.h"
#include "secure/keys/key_armour.h"
#include "secure/keys/key_der_import.h"

namespace zbx::secure {
namespace {

// At most this much of a stream is read for one key.
constexpr int64_t kMaxKeyFileBytes = 10 * 1024 * 1024;

// One kind per armour label; the switch in ReadFrom picks the decoder by kind.
enum class TArmouredKind {
  RSAPrivate,
  RSAPublic,
  DSAPrivate,
  DSAPublic,
  ECPrivate,
  OpenSSHPrivate,
  ECParameters,
  PublicKey,
  PrivateKey,
  EncryptedPrivateKey,
  SSH2PrivateKey,
  SSH2PublicKey,
};

struct TArmouredFormat {
  std::string_view label;
  // Selects the four-dash SSH2 armour over PEM's five-dash form when the BEGIN and END lines are
  // built.
  bool ssh2;
  TArmouredKind kind;
};

// Row order matters: ReadFrom takes index 4 as the EC PRIVATE KEY row for the block that follows
// EC PARAMETERS.
constexpr TArmouredFormat kArmouredFormats[] = {
    {"RSA PRIVATE KEY", false, TArmouredKind::RSAPrivate},
    {"RSA PUBLIC KEY", false, TArmouredKind::RSAPublic},
    {"DSA PRIVATE KEY", false, TArmouredKind::DSAPrivate},
    {"DSA PUBLIC KEY", false, TArmouredKind::DSAPublic},
    {"EC PRIVATE KEY", false, TArmouredKind::ECPrivate},
    {"OPENSSH PRIVATE KEY", false, TArmouredKind::OpenSSHPrivate},
    {"EC PARAMETERS", false, TArmouredKind::ECParameters},
    {"PUBLIC KEY", false, TArmouredKind::PublicKey},
    {"PRIVATE KEY", false, TArmouredKind::PrivateKey},
    {"ENCRYPTED PRIVATE KEY", false, TArmouredKind::EncryptedPrivateKey},
    {"SSH2 ENCRYPTED PRIVATE KEY", true, TArmouredKind::SSH2PrivateKey},
    {"SSH2 PUBLIC KEY", true, TArmouredKind::SSH2PublicKey},
};

std::string BeginLine(const TArmouredFormat& format) {
  const std::string label(format.label);
  return format.ssh2 ? "---- BEGIN " + label + " ----" : "-----BEGIN " + label + "-----";
}

std::string EndLine(const TArmouredFormat& format) {
  const std::string label(format.label);
  return format.ssh2 ? "---- END " + label + " ----" : "-----END " + label + "-----";
}

// ASCII prefix test that ignores case: "SSH-RSA AAAA..." has the head "ssh-rsa". A line shorter
// than head never matches.
bool HeadIs(std::string_view line, std::string_view head) {
  if (line.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char h = head[i];
    if (h >= 'A' && h <= 'Z') h = static_cast<char>(h - 'A' + 'a');
    if (c != h) return false;
  }
  return true;
}

// Equal length plus a case-insensitive prefix match means the whole strings are equal apart from
// case.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) { return a.size() == b.size() && HeadIs(a, b); }

// The bytes from the stream's position on, at most kMaxKeyFileBytes; empty at the end.
std::string ReadKeyStream(std::istream& stream) {
  std::string data;
  // Flags are cleared first, so a stream left at EOF or failed by an earlier read can still report
  // its position.
  stream.clear();
  const std::istream::pos_type start = stream.tellg();
  int64_t available = kMaxKeyFileBytes;
  // A seekable stream caps the read at what remains: a 3000-byte stream positioned at 1000 gives
  // 2000. An unseekable one reads up to the 10 MiB cap. At the end, available is 0 and the result
  // is empty.
  if (start != std::istream::pos_type(-1)) {
    stream.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream.tellg();
    stream.seekg(start);
    if (end != std::istream::pos_type(-1)) available = std::min<int64_t>(available, end - start);
  }
  if (available <= 0) return data;
  data.resize(static_cast<size_t>(available));
  stream.read(data.data(), available);
  // gcount trims the buffer to what was actually read when the stream is shorter than expected.
  data.resize(static_cast<size_t>(stream.gcount()));
  // Reading to the end sets eofbit and failbit; clearing them leaves the stream usable for the
  // caller.
  stream.clear();
  return data;
}

TBytes BytesOf(std::string_view text) { return TBytes(text.begin(), text.end()); }

}  // namespace

// The key is read into the TScKey that ImportWhole hands to the callback; this object is then
// checked and saved to its storage.
void TScKey::ImportFrom(std::istream& stream, std::string_view password, std::string& comment) {
  ImportWhole([&](TScKey& fresh) { fresh.ReadFrom(stream, password, comment); });
  CheckNotBroken();
  SaveToStorage();
}

// The key is cleared first and again on any failure. The format is decided by content, in this
// order: PuTTY header, OpenSSH public line, a known armour label, the file storage's container,
// then unarmoured DER.
void TScKey::ReadFrom(std::istream& stream, std::string_view password, std::string& comment) {
  {
    std::lock_guard guard(GetLock());
    TScKeyDERImport::Clear(*this);
    comment.clear();
    try {
      const std::string data = ReadKeyStream(stream);
      if (data.empty()) throw EScError(seBrokenKey, "Key is broken: Stream.Position = Stream.Size");
      std::string_view text = data;
      // Armour may follow other text, so everything before the first PEM or SSH2 BEGIN is dropped,
      // and the BEGIN line becomes the first line.
      size_t begin = text.find("-----BEGIN ");
      if (begin == std::string_view::npos) begin = text.find("---- BEGIN ");
      if (begin != std::string_view::npos) text.remove_prefix(begin);
      std::vector<std::string> lines = SplitKeyLines(text);
      const std::string_view first = lines.empty() ? std::string_view() : std::string_view(lines[0]);

      const TArmouredFormat* format = nullptr;
      // Exact whole-line match, case included, so labels such as PRIVATE KEY and ENCRYPTED PRIVATE
      // KEY never both match.
      for (const TArmouredFormat& row : kArmouredFormats)
        if (first == BeginLine(row)) format = &row;

      if (HeadIs(first, "PuTTY-User-Key-File-3") || HeadIs(first, "PuTTY-User-Key-File-2")) {
        ImportPuTTYKey(lines, password, comment);
      } else if (HeadIs(first, "ssh-rsa") || HeadIs(first, "ssh-dss") || HeadIs(first, "ecdsa") ||
                 HeadIs(first, "ssh-ed25519")) {
        TBytes blob;
        ParseOpenSSHPublicKeyLine(first, blob, comment);
        ImportSSHPublicKey(blob);
      } else if (format != nullptr) {
        const std::string end = EndLine(*format);
        switch (format->kind) {
          case TArmouredKind::RSAPrivate:
          case TArmouredKind::DSAPrivate:
          case TArmouredKind::ECPrivate: {
            // Traditional private blocks go through ReadPEMBody, which takes the password. The
            // decoded body is wiped whether the import succeeds or throws.
            TBytes body = ReadPEMBody(lines, 0, end, password, comment);
            const TScPublicKeyAlgorithm algorithm = format->kind == TArmouredKind::RSAPrivate   ? pkRSA
                                                    : format->kind == TArmouredKind::DSAPrivate ? pkDSA
                                                                                                : pkEC;
            try {
              TScKeyDERImport::ImportPKCS1(*this, body, algorithm, false);
            } catch (...) {
              WipeBytes(body);
              throw;
            }
            WipeBytes(body);
            break;
          }
          case TArmouredKind::RSAPublic:
          case TArmouredKind::DSAPublic:
            TScKeyDERImport::ImportPKCS1(*this, ReadArmouredBody(lines, 0, end, comment),
                                         format->kind == TArmouredKind::RSAPublic ? pkRSA : pkDSA, true);
            break;
          case TArmouredKind::OpenSSHPrivate: {
            TBytes body = ReadPEMBody(lines, 0, end, password, comment);
            ImportOpenSSHPrivateKey(body, password);
            break;
          }
          // EC PARAMETERS must be followed by an EC PRIVATE KEY block. Lines up to and including
          // the parameters' END line (found ignoring case) are dropped, and the next line must be
          // that block's exact BEGIN line. The parameters are then passed to the private-key
          // import.
          case TArmouredKind::ECParameters: {
            const TBytes parameters = ReadArmouredBody(lines, 0, end, comment);
            const auto last = std::find_if(lines.begin(), lines.end(),
                                           [&](const std::string& line) { return SameTextIgnoringCase(line, end); });
            if (last == lines.end()) throw EScError(seBrokenKey);
            lines.erase(lines.begin(), last + 1);
            const TArmouredFormat& ecKey = kArmouredFormats[4];
            if (lines.empty() || lines[0] != BeginLine(ecKey)) throw EScError(seBrokenKey);
            TBytes body = ReadPEMBody(lines, 0, EndLine(ecKey), password, comment);
            try {
              TScKeyDERImport::ImportECPrivateKey(*this, body, &parameters);
            } catch (...) {
              WipeBytes(body);
              throw;
            }
            WipeBytes(body);
            break;
          }
          case TArmouredKind::PublicKey:
            TScKeyDERImport::ImportPublicKeyBlock(*this, ReadArmouredBody(lines, 0, end, comment));
            break;
          case TArmouredKind::PrivateKey: {
            TBytes body = ReadArmouredBody(lines, 0, end, comment);
            try {
              TScKeyDERImport::ImportPKCS8(*this, body);
            } catch (...) {
              WipeBytes(body);
              throw;
            }
            WipeBytes(body);
            break;
          }
          case TArmouredKind::EncryptedPrivateKey:
            TScKeyDERImport::ImportEncryptedPKCS8(*this, ReadArmouredBody(lines, 0, end, comment), password);
            break;
          case TArmouredKind::SSH2PrivateKey: {
            TBytes body = ReadArmouredBody(lines, 0, end, comment);
            ImportSSH2PrivateKey(body, password);
            break;
          }
          case TArmouredKind::SSH2PublicKey:
            ImportSSHPublicKey(ReadArmouredBody(lines, 0, end, comment));
            break;
        }
      } else if (IsItemContainer(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()))) {
        // A key record of the file storage's own container, under the given password.
        std::istringstream container(data);
        // The container's key record is read with Triple-DES CBC under the given password.
        TScFileStorage::LoadItemFromStream(container, *this, saTripleDES_cbc, password);
      } else {
        // Unarmoured DER: the detected PKCS #1 / SEC 1 structure, else PKCS #8, else encrypted
        // PKCS #8.
        const TBytes bytes = BytesOf(data);
        TScPublicKeyAlgorithm algorithm;
        bool publicKeyOnly;
        if (TScKeyDERImport::DetectDERKeyType(bytes, algorithm, publicKeyOnly)) {
          // Any SubjectPublicKeyInfo matches the elliptic-curve form: RSA and DSA ones are read
          // as such first.
          if (algorithm == pkEC && publicKeyOnly)
            TScKeyDERImport::ImportPublicKeyBlock(*this, bytes);
          else
            TScKeyDERImport::ImportPKCS1(*this, bytes, algorithm, publicKeyOnly);
        }
        // Each fallback starts from a cleared key, so leftovers of a failed attempt cannot mix in:
        // first PKCS #8, then encrypted PKCS #8 with the password.
        if (!GetReady()) {
          TScKeyDERImport::Clear(*this);
          TScKeyDERImport::ImportPKCS8(*this, bytes);
        }
        if (!GetReady()) {
          TScKeyDERImport::Clear(*this);
          TScKeyDERImport::ImportEncryptedPKCS8(*this, bytes, password);
        }
      }
      // A format that returned without making the key ready leaves it cleared rather than
      // half-filled.
      if (!GetReady()) TScKeyDERImport::Clear(*this);
    } catch (...) {
      // Any exception clears the key before it propagates.
      TScKeyDERImport::Clear(*this);
      throw;
    }
  }
  // Runs after the lock has been released, on the finished key.
  CheckNotBroken();
}

// The same import for callers that do not need the comment.
void TScKey::ImportFrom(std::istream& stream, std::string_view password) {
  std::string comment;
  ImportFrom(stream, password, comment);
}

}  // namespace zbx::secure
