// The hello extension base and the extension list: framing, duplicate rules, ordering and padding.
#include "secure/transport/hello_extensions.h"

#include <unordered_set>
#include <utility>

#include "secure/base/sc_error.h"
#include "secure/transport/hello_extension_kinds.h"

namespace zbx::secure {
namespace {

// The table is indexed by TTLSExtensionKind, so its entries must stay in the enum's order;
// ExtensionKindCode and ClassByCode both read it.
constexpr uint16_t kKindCodes[kExtensionKindCount] = {0xFFFF, 0,  1,  28, 23, 35, 13, 5,  18, 16, 0x7550, 10,
                                                      11,     0xFF01, 21, 43, 45, 41, 42, 44, 50, 51, 49, 0x7A7A};

// supported_versions, pre_shared_key, cookie and key_share: the TLS 1.3 ServerHello's extensions.
bool InServerHello13(TTLSExtensionKind kind) {
  // WriteExtensions uses this to split a TLS 1.3 server's extensions: these four go in the
  // ServerHello, and every other kind goes in EncryptedExtensions.
  return kind == ekSupportedVersions || kind == ekPreSharedKey || kind == ekCookie || kind == ekKeyShare;
}

// WriteExtensions compares this target with the message length plus 8; once that sum reaches it,
// no padding extension is added.
constexpr int32_t kPaddedClientHello = 512;

}  // namespace

uint16_t ExtensionKindCode(TTLSExtensionKind kind) { return kind < kExtensionKindCount ? kKindCodes[kind] : 0xFFFF; }

uint16_t GreaseValue(int32_t index) {
  // Index 0 and indexes past the table answer 0. For example, index 3 gives 0x0A0A + 2 * 0x1010 =
  // 0x2A2A.
  if (index <= 0 || index >= kGreaseCount) return 0;
  return static_cast<uint16_t>(0x0A0A + (index - 1) * 0x1010);
}

// The kind table is searched first, so a code found there never resolves to GREASE; any code
// matched nowhere falls to the unknown class.
TTLSExtensionFactory TTLSHelloExtensions::ClassByCode(uint16_t code) {
  for (int32_t kind = 0; kind < kExtensionKindCount; ++kind)
    if (kKindCodes[kind] == code) return ExtensionFactoryOfKind(static_cast<TTLSExtensionKind>(kind));
  for (int32_t i = 0; i < kGreaseCount; ++i)
    if (GreaseValue(i) == code) return ExtensionFactoryOfKind(ekGrease);
  return ExtensionFactoryOfKind(ekUnknown);
}

int32_t TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension>&& extension) {
  // The extension is moved into a local so the lvalue overload can run; a GREASE extension that
  // overload refuses is destroyed here with held.
  std::unique_ptr<TTLSHelloExtension> held = std::move(extension);
  return Add(held);
}

int32_t TTLSHelloExtensions::Add(std::unique_ptr<TTLSHelloExtension>& extension) {
  if (!extension) throw EScError(seInvalidInputArgs);
  TTLSExtensionKind kind = extension->GetKind();
  for (int32_t i = 0; i < Count(); ++i) {
    const TTLSHelloExtension* item = Items(i);
    // Unknown extensions all share one kind, so they are told apart by wire code, and two unknowns
    // with different codes are both kept.
    if (kind == ekUnknown) {
      if (item->GetKind() == ekUnknown && item->GetExtensionType() == extension->GetExtensionType())
        throw EScError::CreateFmt(seExtensionClassDuplicated, {extension->ClassName()});
    } else if (item->GetKind() == kind) {
      // Returning here, before items_.Add, leaves the list's first GREASE extension as the only
      // one.
      if (kind == ekGrease) return -1;
      throw EScError::CreateFmt(seExtensionClassDuplicated, {extension->ClassName()});
    }
  }
  // Ownership moves into the list only after every duplicate check has passed, so a throw leaves
  // extension with the caller.
  return items_.Add(std::move(extension));
}

void TTLSHelloExtensions::Assign(const TTLSHelloExtensions& source) {
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    // CreateSame gives a default object of the source item's class and Assign copies its state;
    // Add then applies the usual duplicate rules.
    std::unique_ptr<TTLSHelloExtension> copy = source.Items(i)->CreateSame();
    copy->Assign(*source.Items(i));
    Add(copy);
  }
}

void TTLSHelloExtensions::MoveItem(int32_t from, int32_t to) {
  if (from == to) return;
  items_.Move(from, to);
}

void TTLSHelloExtensions::WriteOne(THandshakeMessage& message, TTLSHelloExtension& extension) {
  message.WriteInt16(extension.GetExtensionType());
  // Two bytes are reserved for the length and patched after WriteData, since the data size is
  // known only then. For example, with Finish at 100, ten data bytes bring it to 112, and 112 -
  // 100 - 2 = 10 is stored at 100.
  int32_t lengthAt = message.Finish;
  message.Skip(2);
  extension.WriteData(message);
  int32_t length = message.Finish - lengthAt - 2;
  if (length > 0xFFFF) throw EScError(seInvalidInputArgs);
  message.PutInt16(static_cast<uint16_t>(length), lengthAt);
}

void TTLSHelloExtensions::WriteExtensions(THandshakeMessage& message, bool serverSide, TScSSLProtocol version) {
  if (Count() == 0) return;
  int32_t totalAt = message.Finish;
  message.Skip(2);
  // Padding from an earlier write is removed so that it is recomputed for this message and not
  // written twice.
  RemoveByClass<TTLSClientHelloPaddingExtension>();

  // The first GREASE extension after index 0 is moved to the front; one already at index 0 needs
  // no move.
  for (int32_t i = 1; i < Count(); ++i) {
    if (Items(i)->GetKind() == ekGrease) {
      MoveItem(i, 0);
      break;
    }
  }
  // pre_shared_key is moved to the end because TLS 1.3 requires it to be the ClientHello's last
  // extension.
  for (int32_t i = 0; i < Count() - 1; ++i) {
    if (Items(i)->GetKind() == ekPreSharedKey) {
      MoveItem(i, Count() - 1);
      break;
    }
  }

  bool wrotePreSharedKey = false;
  for (int32_t i = 0; i < Count(); ++i) {
    TTLSHelloExtension& extension = *Items(i);
    extension.ServerSide = serverSide;
    if (version == spTls13) {
      if (message.HandshakeType == htServerHello && !InServerHello13(extension.GetKind())) continue;
      if (message.HandshakeType == htEncryptedExtensions && InServerHello13(extension.GetKind())) continue;
    }
    WriteOne(message, extension);
    if (extension.GetKind() == ekPreSharedKey) wrotePreSharedKey = true;
  }

  // For example, with Start 0 and Finish 400, pad = 512 - 408 = 104, the value given to the
  // padding extension.
  int32_t pad = kPaddedClientHello - (message.Finish - message.Start + 8);
  // Padding is skipped after pre_shared_key because anything written later would stop that
  // extension from being last.
  if (!serverSide && pad > 0 && !wrotePreSharedKey) {
    auto padding = std::make_unique<TTLSClientHelloPaddingExtension>();
    padding->PaddingLength = pad;
    padding->ServerSide = serverSide;
    TTLSHelloExtension* raw = padding.get();
    // The padding extension stays reachable through raw after ownership moves; the next
    // WriteExtensions removes it first.
    Add(std::move(padding));
    WriteOne(message, *raw);
  }

  int32_t total = message.Finish - totalAt - 2;
  if (total > 0xFFFF) throw EScError(seInvalidInputArgs);
  message.PutInt16(static_cast<uint16_t>(total), totalAt);
}

void TTLSHelloExtensions::ReadExtensions(THandshakeMessage& message, bool serverSide) {
  if (message.Remaining() <= 0) return;
  int32_t total = message.ReadInt16();
  // Each length is checked against what remains before anything is read, so the loop never steps
  // past the block.
  if (total > message.Remaining()) throw EScError(seInvalidMessage);
  const int32_t blockEnd = message.Position + total;
  const int32_t savedFinish = message.Finish;
  // The codes already in the list: a block of thousands of extensions is checked for repeats
  // without comparing each with every other.
  std::unordered_set<uint16_t> codes;
  bool grease = false;
  // Seeding from the current items means a block read into a non-empty list also rejects codes the
  // list already holds.
  for (int32_t i = 0; i < Count(); ++i) {
    codes.insert(Items(i)->GetExtensionType());
    grease = grease || Items(i)->GetKind() == ekGrease;
  }
  while (message.Position < blockEnd) {
    if (blockEnd - message.Position < 4) throw EScError(seInvalidMessage);
    uint16_t code = message.ReadInt16();
    int32_t length = message.ReadInt16();
    if (length > blockEnd - message.Position) throw EScError(seInvalidMessage);
    const int32_t end = message.Position + length;
    std::unique_ptr<TTLSHelloExtension> extension = ClassByCode(code)();
    extension->ServerSide = serverSide;
    // Finish is narrowed to this extension's end so that its reader sees only its own data; it is
    // restored both on success and on any exception.
    message.Finish = end;
    try {
      extension->ReadData(message);
    } catch (...) {
      message.Finish = savedFinish;
      throw;
    }
    message.Finish = savedFinish;
    // A reader that stops short of end would misalign the next extension, so leftover bytes are
    // refused.
    if (message.Position != end) throw EScError(seInvalidMessage);
    if (auto* unknown = dynamic_cast<TTLSUnknownExtension*>(extension.get())) unknown->TypeCode = code;
    // As Add: a repeated code is refused, a second GREASE extension dropped.
    if (extension->GetKind() == ekGrease) {
      // std::exchange sets the flag and answers its old value, so the first GREASE extension is
      // kept and any later one is dropped.
      if (std::exchange(grease, true)) continue;
    } else if (!codes.insert(code).second) {
      throw EScError::CreateFmt(seExtensionClassDuplicated, {extension->ClassName()});
    }
    items_.Add(std::move(extension));
  }
}

void TScNewSessionTicketExt::AssignTo(TScNewSessionTicket& dest) const {
  if (auto* ext = dynamic_cast<TScNewSessionTicketExt*>(&dest)) ext->Extensions.Assign(Extensions);
  TScNewSessionTicket::AssignTo(dest);
}

}  // namespace zbx::secure
